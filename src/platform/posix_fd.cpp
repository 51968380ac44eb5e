/*
 * Turns single system calls, which may stop short or be interrupted, into operations that finish
 * whole or fail. Failures mostly leave as exceptions through RaiseErrno, while ReadFull returns -1
 * and leaves errno to its caller. Appending and renaming each try a kernel flag first and fall
 * back to an older way when the flag is refused; appending remembers that refusal for the whole
 * process.
 */
#include "platform/posix_fd.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/uio.h>

#include <atomic>
#include <cerrno>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess::posix {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeNs = Nanoseconds(st.st_mtim);
  // The change time shows a rewrite whose size and last-write time were put back: utimensat can
  // set the latter but not this one.
  id.ctimeNs = Nanoseconds(st.st_ctim);
  return id;
}

std::string BaseName(const std::string& path) {
  size_t p = path.rfind(kSep);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ContainingFolder(const std::string& path) {
  size_t p = path.rfind(kSep);
  if (p == std::string::npos) return ".";
  // In "/name" the separator is at 0, where substr(0, 0) would give an empty path instead of the
  // root.
  if (p == 0) return std::string(kSepStr);
  return path.substr(0, p);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RaiseForPath(int err, const std::string& path) {
  RaiseErrno(err, err == ENOENT && IsFolder(ContainingFolder(path)));
}

void WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    // A short write goes on where it stopped: 4 of 10 bytes written at offset 100 leave 6 for
    // offset 104.
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
}

namespace {

// Writes all of data by the append way, retrying on EINTR. False, with nothing written,
// when the write call's flag is refused.
bool AppendEach(int fd, std::string_view data, AppendWay way) {
  size_t done = 0;
  while (done < data.size()) {
    const char* at = data.data() + done;
    const size_t left = data.size() - done;
    ssize_t n;
    if (way == AppendWay::WriteFlag) {
      iovec iov{const_cast<char*>(at), left};
      n = pwritev2(fd, &iov, 1, -1, RWF_APPEND);
    } else {
      n = write(fd, at, left);
    }
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Only a refusal of the very first write may return false: the caller then sends data again
      // from its start, which would double bytes already written.
      if (way == AppendWay::WriteFlag && done == 0 &&
          (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)) {
        return false;
      }
      struct stat st;
      // With 30 bytes appended and the file now 130 long, the cut goes back to 100. The size test
      // keeps the new length from being negative.
      if (done > 0 && fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done)) {
        (void)ftruncate(fd, st.st_size - static_cast<off_t>(done));
      }
      RaiseErrno(err);
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool AppendAll(int fd, std::string_view data, AppendWay first) {
  // The kernel refuses the flag for every file alike: once refused, it is not asked again.
  static std::atomic<bool> flagRefused{false};
  if (first == AppendWay::WriteFlag && !flagRefused.load(std::memory_order_relaxed)) {
    if (AppendEach(fd, data, AppendWay::WriteFlag)) return true;
    flagRefused.store(true, std::memory_order_relaxed);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return false;
  try {
    // The result needs no look: by this way AppendEach finishes or raises, and returns false only
    // for the write call's flag.
    AppendEach(fd, data, AppendWay::DescriptorFlag);
  } catch (...) {
    (void)fcntl(fd, F_SETFL, flags);
    throw;
  }
  // Left appending, the descriptor's later positioned writes would all go to the end.
  if (fcntl(fd, F_SETFL, flags) != 0) RaiseErrno(errno);
  return true;
}

void AppendAllOpenForAppend(int fd, std::string_view data) {
  AppendEach(fd, data, AppendWay::DescriptorFlag);
}

ssize_t ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // Bytes read before the error are not reported, though the file position has moved past them.
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

namespace {

// raise(err), and the mapped error should raise return.
[[noreturn]] void RaiseThrough(const std::function<void(int)>& raise, int err) {
  raise(err);
  RaiseErrno(err);
}

}  // namespace

bool RenameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                       const std::function<void(int)>& raise) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Some file systems (older FUSE ones among them) know no flags: look, then rename.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) RaiseThrough(raise, errno);
  struct stat st;
  // Links are not followed, so a dangling link at to counts as taken, as it does for
  // RENAME_NOREPLACE.
  if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) RaiseErrno(errno);
  if (renameat(fromDir, from.c_str(), toDir, to.c_str()) != 0) RaiseThrough(raise, errno);
  return true;
}

}  // namespace tess::posix
