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

// A file system without descriptors compares by path before and after the write.
bool FileSystem::WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                                    uint64_t offset, std::string_view data,
                                    FileIdentity* newId) {
  FileIdentity before;
  if (!StatIdentity(path, before) || before != expected) return false;
  FileIdentity written;
  WriteAt(path, offset, data, &written);
  FileIdentity after;
  if (!StatIdentity(path, after) || after.device != written.device ||
      after.inode != written.inode) {
    return false;
  }
  if (newId) *newId = written;
  return true;
}

}  // namespace tess
