#include "platform/posix_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/posix_copy_content.h"
#include "platform/posix_fd.h"
#include "platform/posix_filesystem.h"
#include "platform/posix_temp_files.h"

namespace tess::posix {
namespace {

// Pieces of a replacement gather to this many bytes before they go in one write.
constexpr size_t kWriteBytes = 1 << 20;

class PosixAppendingFile : public AppendingFile {
 public:
  PosixAppendingFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  bool Append(std::string_view data) override {
    // One look by path per append: the descriptor alone cannot tell that another file
    // was renamed over this one, or this one away.
    struct stat now;
    if (stat(path_.c_str(), &now) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      RaiseErrno(errno);
    }
    if (static_cast<uint64_t>(now.st_dev) != opened.device ||
        static_cast<uint64_t>(now.st_ino) != opened.inode)
      return false;
    // Opened for append: each write goes to the end as it is then, so a file cut short
    // meanwhile gets no hole.
    AppendAllOpenForAppend(fd_.Get(), data);
    return true;
  }

 private:
  UniqueFd fd_;
  const std::string path_;
};

}  // namespace

void ReplaceInPieces(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
    FileIdentity* newId) {
  struct stat old;
  const bool hadOld = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tempPath;
  UniqueFd fd = CreateTempBeside(path, 0666, tempPath);
  TempFileGuard guard(tempPath);
  std::string pending;
  off_t at = 0;
  auto writeOut = [&](std::string_view data) {
    WriteAllAt(fd.Get(), data.data(), data.size(), at);
    at += static_cast<off_t>(data.size());
  };
  write([&](std::string_view piece) {
    if (pending.empty() && piece.size() >= kWriteBytes) return writeOut(piece);
    pending += piece;
    if (pending.size() >= kWriteBytes) {
      writeOut(pending);
      pending.clear();
    }
  });
  writeOut(pending);
  if (hadOld) CarryPermissions(fd.Get(), old.st_mode);
  if (fsync(fd.Get()) != 0) RaiseErrno(errno);
  if (rename(tempPath.c_str(), path.c_str()) != 0) RaiseErrno(errno);
  guard.Release();
  // The rename itself changes the change time; take the identity after it.
  struct stat st;
  if (newId && fstat(fd.Get(), &st) == 0) *newId = IdentityOf(st);
  fd.Reset();
  // Make the rename durable. The file is already in place, so a failure here is not
  // the caller's failure (some file systems cannot flush a folder at all).
  std::string folder = FolderPartWithSep(path);
  UniqueFd dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)fsync(dir.Get());
}

void PosixFileSystem::ReplaceFileInPieces(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
    FileIdentity* newId) {
  ReplaceInPieces(path, write, newId);
}

std::unique_ptr<AppendingFile> PosixFileSystem::OpenForAppending(const std::string& path) {
  // O_NONBLOCK: a FIFO put at the path fails the open instead of waiting for a reader.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENXIO) return nullptr;
    RaiseErrno(errno);
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
  if (!S_ISREG(st.st_mode)) return nullptr;
  auto file = std::make_unique<PosixAppendingFile>(std::move(fd), path);
  file->opened = IdentityOf(st);
  return file;
}

}  // namespace tess::posix
