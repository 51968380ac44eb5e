#pragma once
// The small descriptor helpers beneath the real file system: an owned descriptor, a
// temporary file removed on every way out, whole reads and writes that retry on EINTR,
// and what a stat says in this program's terms. Internal to src/platform.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace tess::posix {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  void Release() { fd_ = -1; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close's own error (a late write error on some file systems).
  int CloseChecked() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Unlinks a temporary file (relative to dir) on every way out but the successful rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path, int dir = AT_FDCWD) : path_(std::move(path)), dir_(dir) {}
  ~TempFileGuard() {
    if (!path_.empty()) unlinkat(dir_, path_.c_str(), 0);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Release() { path_.clear(); }

 private:
  std::string path_;
  int dir_;
};

inline int64_t Nanoseconds(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline bool SameInstant(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st);

// The last component of path (all of it without a separator).
std::string BaseName(const std::string& path);
// The folder that holds path, for stat: "." for a bare name, "/" for a name at the top.
std::string ContainingFolder(const std::string& path);
// True when path names a folder (links followed). Never raises.
bool IsFolder(const std::string& path);

// Raises for errno err of a call on path: ENOENT is 53 when the folder on the way is
// there and only the file is missing, 76 otherwise.
[[noreturn]] void RaiseForPath(int err, const std::string& path);

// Writes all of data at offset, retrying on EINTR. Raises the mapped error.
void WriteAllAt(int fd, const char* data, size_t size, off_t offset);
// How an append finds the file's end: the write call's own flag (Linux 4.16 on), or the
// descriptor set to append for the time of the write, where that flag is refused (older
// kernels and some sandboxes).
enum class AppendWay { WriteFlag, DescriptorFlag };
// Appends all of data at the file's end as it is at each write call, retrying on EINTR:
// a file cut short since its size was looked at gets the bytes at its new end, never
// after a hole. Tries the ways from `first` on (tests start at the second); a flag
// refused once is not tried again. The descriptor keeps its own flags. False, with
// nothing written, when no way is possible here. A write that stops part-way takes its
// part back off. Raises the mapped error.
bool AppendAll(int fd, std::string_view data, AppendWay first = AppendWay::WriteFlag);
// AppendAll for a descriptor opened for append (O_APPEND): the same writes, no flags set.
void AppendAllOpenForAppend(int fd, std::string_view data);
// Reads up to n bytes, short only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t n);

// Renames from (relative to fromDir) to to (relative to toDir) without replacing
// anything: false when to exists. raise(errno) is called for a failure of the source's
// side; a failure to look at to raises the mapped error.
bool RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                       const std::function<void(int)>& raise);

}  // namespace tess::posix
