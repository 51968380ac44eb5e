#include "platform/filesystem.h"

#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

// A file system without a cheaper way reads each time by its full path.
void FileSystem::ListFolderWithTimes(const std::string& folder,
                                     std::vector<std::string>& subfolders,
                                     std::vector<std::string>& files,
                                     std::vector<int64_t>& lastWrites) {
  ListFolder(folder, subfolders, files);
  lastWrites.clear();
  const std::string prefix = EndsWithSep(folder) ? folder : folder + std::string(kSepStr);
  std::vector<std::string> kept;
  kept.reserve(files.size());
  for (std::string& name : files) {
    try {
      lastWrites.push_back(LastWriteTime(prefix + name));
      kept.push_back(std::move(name));
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrFileNotFound) throw;  // gone since the listing: left out
    }
  }
  files.swap(kept);
}

bool FileSystem::InspectEntry(const std::string&, EntryInfo&) { return false; }
bool FileSystem::ResolvePath(const std::string&, std::string&) { return false; }
void FileSystem::MakePrivateFolder(const std::string&) { RaiseError(kErrPathFileAccess); }
bool FileSystem::CreateNewFile(const std::string&, std::string_view) {
  RaiseError(kErrPathFileAccess);
}
bool FileSystem::RenameNoReplace(const std::string&, const std::string&) {
  RaiseError(kErrPathFileAccess);
}

}  // namespace tess
