// A file system without descriptors reads, replaces and appends by path, through its
// whole-file members: what a fake keeps in memory is held whole anyway.

#include <algorithm>
#include <memory>
#include <string>

#include "platform/filesystem.h"

namespace tess {
namespace {

// Checks by identity that the path still names the file opened, then writes at its end.
class AppendingByPath : public AppendingFile {
 public:
  AppendingByPath(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  bool Append(std::string_view data) override {
    FileIdentity now;
    if (!fs_.StatIdentity(path_, now) || now.device != opened.device ||
        now.inode != opened.inode)
      return false;
    fs_.WriteAt(path_, now.size, data, nullptr);
    return true;
  }

 private:
  FileSystem& fs_;
  const std::string path_;
};

}  // namespace

void FileSystem::ReplaceFileInPieces(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
    FileIdentity* newId) {
  std::string content;
  write([&](std::string_view piece) { content += piece; });
  ReplaceFileAtomically(path, content, newId);
}

std::unique_ptr<AppendingFile> FileSystem::OpenForAppending(const std::string& path) {
  auto file = std::make_unique<AppendingByPath>(*this, path);
  if (!StatIdentity(path, file->opened)) return nullptr;
  return file;
}

}  // namespace tess
