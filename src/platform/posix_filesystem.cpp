// The real file system on POSIX.
//
// Temporary files. CopyFile and ReplaceFileAtomically write into a temporary file beside
// the target and rename it over the target when it is complete. Its name is
//     ".tessarine-<pid>-<n>.tmp"
// with <pid> the decimal process id of the writer and <n> a decimal counter of that
// process. The leading "." hides it from every listing. ListFolderEntries removes such files
// whose <pid> names no live process (left behind by a crash or a pulled drive); a file
// of a live process is left alone, and so is any name that does not match exactly.

#include <dirent.h>
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/change_watch.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/fs_kind.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr std::string_view kTempPrefix = ".tessarine-";
constexpr std::string_view kTempSuffix = ".tmp";
// A source that keeps changing under the copy is given up after this many tries.
constexpr int kCopyAttempts = 4;
constexpr size_t kCopyBuffer = 1 << 18;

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

int64_t Nanoseconds(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeNs = Nanoseconds(st.st_mtim);
  id.ctimeNs = Nanoseconds(st.st_ctim);
  return id;
}

std::string BaseName(const std::string& path) {
  size_t p = path.rfind(kSep);
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The folder that holds path, for stat: "." for a bare name, "/" for a name at the top.
std::string ContainingFolder(const std::string& path) {
  size_t p = path.rfind(kSep);
  if (p == std::string::npos) return ".";
  if (p == 0) return std::string(kSepStr);
  return path.substr(0, p);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is 53 when the folder on the way is there and only the file is missing.
[[noreturn]] void RaiseForPath(int err, const std::string& path) {
  RaiseErrno(err, err == ENOENT && IsFolder(ContainingFolder(path)));
}

std::string NextTempPath(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  return FolderPartWithSep(target) + std::string(kTempPrefix) + std::to_string(getpid()) +
         "-" + std::to_string(++counter) + std::string(kTempSuffix);
}

// Creates a new temporary file beside target; mode is subject to the umask.
// ENOENT here means the target's folder is missing: 76.
// target is relative to dir.
UniqueFd CreateTempBeside(const std::string& target, mode_t mode, std::string& tempPath,
                          int dir = AT_FDCWD) {
  for (int tries = 0;; ++tries) {
    tempPath = NextTempPath(target);
    int fd = openat(dir, tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    // A name left by an earlier process with our pid: take the next number.
    if (errno == EEXIST && tries < 1000) continue;
    RaiseErrno(errno);
  }
}

// Up to 18 digits, so that the value cannot overflow on the way.
bool ParseDecimal(std::string_view s, long long max, long long& value) {
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > max) return false;
  }
  value = v;
  return true;
}

// True for ".tessarine-<pid>-<n>.tmp" whose pid is not a live process.
bool IsStaleTempName(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size() ||
      name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  std::string_view middle = name.substr(
      kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return false;
  long long pid = 0, n = 0;
  if (!ParseDecimal(middle.substr(0, dash), INT_MAX, pid) ||
      !ParseDecimal(middle.substr(dash + 1), LLONG_MAX, n))
    return false;
  // kill() with 0 or -1 would address groups; such a pid is never ours.
  if (pid <= 1 || pid == getpid()) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool FallBackFromCopyFileRange(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
         err == ENOTSUP || err == EBADF;
}

void WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
}

// Writes data at offset of the open file (before: its state) in one write call. A write
// that stops part-way (a full disk) must not leave half a line behind: the bytes it
// covers and the old size are put back when it fails. Raises the mapped error.
void WriteWholeOrRestore(int fd, const struct stat& before, uint64_t offset,
                         std::string_view data) {
  const off_t at = static_cast<off_t>(offset);
  std::string old;
  if (at < before.st_size) {
    old.resize(std::min<size_t>(data.size(), static_cast<size_t>(before.st_size - at)));
    ssize_t n = pread(fd, old.data(), old.size(), at);
    if (n < 0) RaiseErrno(errno);
    old.resize(static_cast<size_t>(n));
  }
  try {
    WriteAllAt(fd, data.data(), data.size(), at);
  } catch (const ErrorValue&) {
    if (!old.empty()) (void)pwrite(fd, old.data(), old.size(), at);
    if (at + static_cast<off_t>(data.size()) > before.st_size) (void)ftruncate(fd, before.st_size);
    throw;
  }
}

// Appends data to the open file in one write call, wherever its end is now: a file cut
// short since its size was looked at gets the bytes at its new end, never after a hole.
// False, with nothing written, when the file system cannot append this way. A write
// that stops part-way (a full disk) takes its part back off. Raises the mapped error.
bool AppendAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    iovec iov{const_cast<char*>(data.data() + done), data.size() - done};
    ssize_t n = pwritev2(fd, &iov, 1, -1, RWF_APPEND);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (done == 0 && (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)) return false;
      struct stat st;
      if (done > 0 && fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done)) {
        (void)ftruncate(fd, st.st_size - static_cast<off_t>(done));
      }
      RaiseErrno(err);
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies [offset, offset + length) of in to the same place of out. Returns false when
// the source ended early (it shrank; the caller's change check sees that).
bool CopyRange(int in, int out, off_t offset, off_t length, bool& useCopyFileRange,
               std::vector<char>& buffer) {
  off_t end = offset + length;
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<off_t>(end - offset, 1 << 30));
    if (useCopyFileRange) {
      loff_t inOff = offset, outOff = offset;
      ssize_t n = copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (FallBackFromCopyFileRange(errno)) {
          useCopyFileRange = false;
          continue;
        }
        RaiseErrno(errno);
      }
      if (n == 0) return false;
      offset += n;
      continue;
    }
    if (buffer.empty()) buffer.resize(kCopyBuffer);
    ssize_t n = pread(in, buffer.data(), std::min(want, buffer.size()), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (n == 0) return false;
    WriteAllAt(out, buffer.data(), static_cast<size_t>(n), offset);
    offset += n;
  }
  return true;
}

// Copies the content of in (size bytes in blocks 512-byte blocks) to the empty file out,
// keeping holes as holes.
void CopyContent(int in, int out, off_t size, blkcnt_t blocks) {
  bool useCopyFileRange = true;
  std::vector<char> buffer;
  // A file with a block for every byte has no hole: copy it in one go, without the two
  // hole probes and the truncation (a tenth of a run that copies small files). A source
  // that ends early leaves out short, which the caller's change check sees.
  if (blocks * 512 >= size) {
    (void)CopyRange(in, out, 0, size, useCopyFileRange, buffer);
    return;
  }
  off_t pos = 0;
  while (pos < size) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole up to the end
      if (errno != EINVAL && errno != EOPNOTSUPP) RaiseErrno(errno);
      data = pos;  // no hole support: everything is data
    }
    if (data >= size) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENXIO) RaiseErrno(errno);
      hole = size;
    }
    hole = std::min(hole, size);
    if (hole <= data) hole = size;
    if (!CopyRange(in, out, data, hole - data, useCopyFileRange, buffer)) break;
    pos = hole;
  }
  // A trailing hole (and a source that shrank) leaves out short of the size.
  if (ftruncate(out, size) != 0) RaiseErrno(errno);
}

// An attribute call that the file system refuses for want of support, not for want of
// permission: FAT, exFAT and NTFS drives (through the kernel or FUSE) answer mode and
// owner changes with EPERM, ENOSYS or ENOTSUP, and the kernel's FAT drivers with EINVAL
// for bits they cannot hold. The data and the last-write time are what a copy needs.
bool RefusedForWantOfSupport(int err, FsKind kind) {
  return err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         (err == EINVAL && (IsFatLike(kind) || kind == FsKind::Ntfs));
}

// Sets the bits; a refusal for want of support is no failure. Raises the mapped error.
void SetMode(int fd, mode_t bits, FsKind kind) {
  if (fchmod(fd, bits) == 0) return;
  int err = errno;
  if (!RefusedForWantOfSupport(err, kind)) RaiseErrno(err);
}

// The process's umask, read without changing it (umask() would race other threads).
mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        unsigned v = 0;
        if (std::sscanf(line, "Umask: %o", &v) == 1) {
          m = static_cast<mode_t>(v & 0777);
          break;
        }
      }
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

// Gives a new copy (fd) its permission bits. Between file systems that keep Unix modes,
// the source's bits. Onto a drive without modes, nothing but a source's read-only state
// (FAT keeps a read-only attribute, as the copy on those drives does elsewhere). From a
// drive without modes, whose bits say nothing (exFAT shows 0777 for every file), the
// bits of the file it replaces, or 0666 less the umask for a new file: never a
// world-writable or executable copy because the drive showed one. The source's kind is
// looked up only when the target keeps modes.
void GiveCopyMode(int fd, int sourceFd, const struct stat& source, FsKind to,
                  const struct stat* replaced) {
  const mode_t sourceMode = source.st_mode;
  if (!KeepsUnixModes(to)) {
    if ((sourceMode & 0222) != 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) (void)fchmod(fd, st.st_mode & 0777 & ~0222);
    return;
  }
  mode_t bits;
  if (KeepsUnixModes(FsKindOfFd(sourceFd, source)))
    bits = sourceMode & 0777;
  else if (replaced)
    bits = replaced->st_mode & 0777;
  else
    bits = 0666 & ~CurrentUmask();
  SetMode(fd, bits, to);
}

// Gives a file rewritten in place the bits of the file it replaces.
void CarryPermissions(int fd, mode_t oldMode) {
  const FsKind kind = FsKindOfFd(fd);
  if (!KeepsUnixModes(kind)) return;
  SetMode(fd, oldMode & 0777, kind);
}

// FAT and exFAT hold no time before 1980-01-01 (local time on FAT). fusefat wraps such a
// time to 2107, which would look like a change, and a date in the future, on every run:
// a copy onto such a drive gets 1980-01-02 00:00:00 UTC instead, the first instant that
// every time zone can store.
constexpr time_t kEarliestDriveTime = 315619200;

void ClampForDrive(struct timespec& ts) {
  if (ts.tv_sec < kEarliestDriveTime) {
    ts.tv_sec = kEarliestDriveTime;
    ts.tv_nsec = 0;
  }
}

// A name that the target's file system refuses when it is created, although its folder
// is there (the temporary file was just made in it): exfat-fuse answers ENOENT for
// ":", EILSEQ for bytes that are not UTF-8 and ENAMETOOLONG past 255 UTF-16 units; the
// kernel's drivers EINVAL; fusefat EPERM for every name it cannot store.
// target is relative to dir (AT_FDCWD for a full path).
bool TargetFolderThere(int dir, const std::string& target) {
  if (dir == AT_FDCWD) return IsFolder(ContainingFolder(target));
  struct stat st;  // the open folder itself: there unless it was removed meanwhile
  return fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

bool IsNameRefusal(int err, FsKind kind, int dir, const std::string& target) {
  const bool nameError =
      err == ENOENT || err == EINVAL || err == EILSEQ || err == ENAMETOOLONG ||
      (err == EPERM && IsFatLike(kind));
  return nameError && TargetFolderThere(dir, target);
}

bool SameInstant(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- resolution beneath a pinned folder ----

[[noreturn]] void RaiseResolveError(int err) {
  // ELOOP: a link met (RESOLVE_NO_SYMLINKS, O_NOFOLLOW); EXDEV: a way out of the folder.
  if (err == ELOOP || err == EXDEV) throw LinkOnTheWay();
  RaiseErrno(err);
}

// Opens relFolder (no trailing separator; empty: the pinned folder itself) beneath dirFd
// without following any link: openat2 where the kernel has it, else one component at a
// time with O_NOFOLLOW. Raises LinkOnTheWay for a link, 76 for a missing folder.
UniqueFd OpenFolderBeneath(int dirFd, const std::string& relFolder) {
  const char* path = relFolder.empty() ? "." : relFolder.c_str();
#ifdef SYS_openat2
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      long fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      if (errno == EINTR || errno == EAGAIN) continue;
      // Older kernels and some sandboxes lack the call: walk instead.
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) break;
      RaiseResolveError(errno);
    }
    noOpenat2.store(true, std::memory_order_relaxed);
  }
#endif
  UniqueFd cur(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!cur) RaiseErrno(errno);
  size_t i = 0;
  while (i < relFolder.size()) {
    size_t j = relFolder.find(kSep, i);
    if (j == std::string::npos) j = relFolder.size();
    const std::string part = relFolder.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") throw LinkOnTheWay();
    UniqueFd next(openat(cur.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) RaiseResolveError(errno);
    struct stat st;
    if (fstat(next.Get(), &st) != 0) RaiseErrno(errno);
    if (S_ISLNK(st.st_mode)) throw LinkOnTheWay();
    if (!S_ISDIR(st.st_mode)) RaiseErrno(ENOTDIR);
    cur.Reset();
    cur = std::move(next);
  }
  return cur;
}

// The open folder that holds rel beneath pin (the pin's own for a name directly below
// it), and rel's last component.
// Reads up to n bytes, short only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

struct Beneath {
  UniqueFd owned;
  int folder = -1;
  std::string name;
};

Beneath ResolveParent(const FolderPin& pin, const std::string& rel) {
  std::string r = rel;
  while (!r.empty() && r.back() == kSep) r.pop_back();
  const size_t p = r.rfind(kSep);
  Beneath b;
  b.name = p == std::string::npos ? r : r.substr(p + 1);
  if (p == std::string::npos) {
    b.folder = pin.Fd();
  } else {
    b.owned = OpenFolderBeneath(pin.Fd(), r.substr(0, p));
    b.folder = b.owned.Get();
  }
  return b;
}

class PosixFileSystem : public FileSystem {
 public:
  FolderPin PinFolder(const std::string& folder) override {
    UniqueFd fd(open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) RaiseErrno(errno);
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
    const int raw = fd.Get();
    FolderPin pin(WithSep(folder), raw, static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino));
    fd.Release();
    return pin;
  }

  bool StillPinned(const FolderPin& pin) override {
    struct stat st;
    return stat(pin.Path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           static_cast<uint64_t>(st.st_dev) == pin.Device() &&
           static_cast<uint64_t>(st.st_ino) == pin.Inode();
  }

  bool FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                               int64_t* lastWrite) override {
    if (pin.Fd() < 0) return FindOrdinaryFile(pin.Path() + rel, lastWrite);
    FileState state;
    if (!StateBeneath(pin, rel, state)) return false;
    if (lastWrite) *lastWrite = state.sec;
    return true;
  }

  bool StateBeneath(const FolderPin& pin, const std::string& rel, FileState& state) override {
    if (pin.Fd() < 0) return FileSystem::StateBeneath(pin, rel, state);
    Beneath b;
    try {
      b = ResolveParent(pin, rel);
    } catch (const LinkOnTheWay&) {
      throw;
    } catch (const ErrorValue&) {
      return false;  // a folder on the way is missing: no copy
    }
    struct stat st;
    if (b.name.empty() || b.name[0] == '.' ||
        fstatat(b.folder, b.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return false;
    state = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec),
             static_cast<uint64_t>(st.st_size)};
    return true;
  }

  bool SameContentBeneath(const FolderPin& a, const std::string& relA, const FolderPin& b,
                          const std::string& relB) override {
    if (a.Fd() < 0 || b.Fd() < 0) return false;
    UniqueFd fds[2];
    const FolderPin* pins[2] = {&a, &b};
    const std::string* rels[2] = {&relA, &relB};
    for (int k = 0; k < 2; ++k) {
      Beneath at;
      try {
        at = ResolveParent(*pins[k], *rels[k]);
      } catch (const LinkOnTheWay&) {
        throw;
      } catch (const ErrorValue&) {
        return false;
      }
      fds[k] = UniqueFd(openat(at.folder, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fds[k]) return false;
    }
    constexpr size_t kChunk = 256 * 1024;
    std::vector<char> one(kChunk), other(kChunk);
    for (;;) {
      const ssize_t n = ReadFull(fds[0].Get(), one.data(), kChunk);
      const ssize_t m = ReadFull(fds[1].Get(), other.data(), kChunk);
      if (n < 0 || m < 0 || n != m) return false;
      if (n == 0) return true;
      if (std::memcmp(one.data(), other.data(), static_cast<size_t>(n)) != 0) return false;
    }
  }

  void CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                       const std::string& rel) override {
    if (from.Fd() < 0 || to.Fd() < 0) return CopyFile(from.Path() + rel, to.Path() + rel);
    Beneath src = ResolveParent(from, rel);
    Beneath dst = ResolveParent(to, rel);
    CopyRetrying(src.folder, src.name, dst.folder, dst.name, true);
  }

  void DeleteFileBeneath(const FolderPin& pin, const std::string& rel) override {
    if (pin.Fd() < 0) return DeleteFile(pin.Path() + rel);
    Beneath b = ResolveParent(pin, rel);
    if (unlinkat(b.folder, b.name.c_str(), 0) != 0) RaiseErrno(errno, errno == ENOENT);
  }

  void MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder) override {
    if (pin.Fd() < 0) return MakeFolder(pin.Path() + relFolder);
    Beneath b = ResolveParent(pin, relFolder);
    // The pinned folder itself exists.
    if (b.name.empty()) RaiseError(kErrPathFileAccess);
    if (mkdirat(b.folder, b.name.c_str(), 0777) != 0) RaiseErrno(errno);
  }

  void RemoveEmptyFolderBeneath(const FolderPin& pin, const std::string& relFolder) override {
    if (pin.Fd() < 0) RaiseError(kErrPathFileAccess);
    Beneath b = ResolveParent(pin, WithoutTrailingSeps(relFolder));
    // The pinned folder itself is never removed.
    if (b.name.empty()) RaiseError(kErrPathFileAccess);
    if (unlinkat(b.folder, b.name.c_str(), AT_REMOVEDIR) != 0)
      RaiseErrno(errno == ENOTEMPTY ? EEXIST : errno);
  }

  // One readdir pass and one stat per file, relative to the open folder.
  void ListFolderEntries(const std::string& folder,
                         std::vector<FolderEntry>& entries) override {
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      if (errno == EACCES || errno == EPERM) throw ReadRefused();
      RaiseErrno(errno);
    }
    struct Closer {
      DIR* d;
      ~Closer() { closedir(d); }
    } closer{dir};
    const int dfd = dirfd(dir);
    for (;;) {
      errno = 0;
      struct dirent* e = readdir(dir);
      if (!e) {
        if (errno != 0) RaiseErrno(errno);
        break;
      }
      const char* name = e->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = e->d_type;
      struct stat st;
      bool statted = false;
      // One stat per entry at most: for the type when the folder does not give it, for
      // the time of an ordinary file.
      auto statEntry = [&] {
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) return false;  // went away while we listed
          RaiseErrno(errno);
        }
        statted = true;
        return true;
      };
      if (type == DT_UNKNOWN) {
        if (!statEntry()) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        entries.push_back({name, EntryKind::Folder, 0});
      } else if (type == DT_REG) {
        if (name[0] != '.') {
          if (!statted && !statEntry()) continue;
          if (!S_ISREG(st.st_mode)) continue;  // replaced by another kind meanwhile
          entries.push_back({name, EntryKind::File, static_cast<int64_t>(st.st_mtim.tv_sec),
                             static_cast<uint32_t>(st.st_mtim.tv_nsec),
                             static_cast<uint64_t>(st.st_size)});
        } else if (IsStaleTempName(name))
          (void)unlinkat(dfd, name, 0);
      }
    }
  }

  bool FindOrdinaryFile(const std::string& path, int64_t* lastWrite) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string base = BaseName(path);
    if (base.empty() || base[0] == '.') return false;
    if (lastWrite) *lastWrite = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
  }

  void CopyFile(const std::string& source, const std::string& target) override {
    CopyRetrying(AT_FDCWD, source, AT_FDCWD, target, false);
  }

  void DeleteFile(const std::string& path) override {
    if (unlink(path.c_str()) != 0) RaiseForPath(errno, path);
  }

  void MakeFolder(const std::string& path) override {
    const std::string p = WithoutTrailingSeps(path);
    // An empty name is not a folder that could be made further up.
    if (p.empty()) RaiseError(kErrPathFileAccess);
    if (mkdir(p.c_str(), 0777) != 0) RaiseErrno(errno);
  }

  bool FolderExists(const std::string& path) override { return IsFolder(path); }

  FsKind KindOf(const std::string& path) override { return FsKindOfPath(path); }

  bool GetFileTimes(const std::string& path, FileTimes& times) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    times.accessSec = st.st_atim.tv_sec;
    times.accessNsec = st.st_atim.tv_nsec;
    times.writeSec = st.st_mtim.tv_sec;
    times.writeNsec = st.st_mtim.tv_nsec;
    return true;
  }

  bool IsReadOnly(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
  }

  void SetFileTimes(const std::string& path, const FileTimes& times) override {
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(times.accessSec);
    ts[0].tv_nsec = static_cast<long>(times.accessNsec);
    ts[1].tv_sec = static_cast<time_t>(times.writeSec);
    ts[1].tv_nsec = static_cast<long>(times.writeNsec);
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) RaiseForPath(errno, path);
  }

  bool StatIdentity(const std::string& path, FileIdentity& id) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = IdentityOf(st);
    return true;
  }

  bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) override {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat before;
    if (fstat(fd.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    // The identity is taken before reading: if a writer changes the file meanwhile,
    // the next identity check differs and the caller reads again.
    std::string data;
    data.reserve(static_cast<size_t>(before.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd.Get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    content = std::move(data);
    if (id) *id = IdentityOf(before);
    return true;
  }

  void ReplaceFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* newId) override {
    struct stat old;
    bool hadOld = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string tempPath;
    UniqueFd fd = CreateTempBeside(path, 0666, tempPath);
    TempFileGuard guard(tempPath);
    WriteAllAt(fd.Get(), content.data(), content.size(), 0);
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

  void WriteAt(const std::string& path, uint64_t offset, std::string_view data,
               FileIdentity* newId) override {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) RaiseErrno(errno, errno == ENOENT);
    struct stat before;
    if (fstat(fd.Get(), &before) != 0) RaiseErrno(errno);
    WriteWholeOrRestore(fd.Get(), before, offset, data);
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
    if (int err = fd.CloseChecked()) RaiseErrno(err);
    if (newId) *newId = IdentityOf(st);
  }

  bool WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                          uint64_t offset, std::string_view data, FileIdentity* newId,
                          StrayWrite* stray) override {
    std::lock_guard<std::mutex> lock(heldMutex_);
    // The file that the path names now must be the one the offsets were computed for.
    // Its descriptor is kept from write to write while the path names that file: a run
    // writes one stamp per file it copies, and an open and a close each time were a
    // third of those writes' calls. Only on a local disk, where a close reports nothing
    // that the write did not; a network file system may report a lost write at close.
    struct stat before;
    if (stat(path.c_str(), &before) != 0) {
      if (errno == ENOENT) return false;  // gone since it was read: read afresh
      RaiseErrno(errno);
    }
    if (IdentityOf(before) != expected) return false;
    if (!held_ || heldPath_ != path || heldDevice_ != before.st_dev || heldInode_ != before.st_ino) {
      held_.Reset();
      UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
      if (!fd) {
        if (errno == ENOENT) return false;
        RaiseErrno(errno);
      }
      // The identity of the file this descriptor holds, not of whatever the path named a
      // moment ago.
      if (fstat(fd.Get(), &before) != 0) RaiseErrno(errno);
      if (IdentityOf(before) != expected) return false;
      struct statfs sfs;
      heldLocal_ = fstatfs(fd.Get(), &sfs) == 0 &&
                   ChangeWatch::WatchesFsMagic(static_cast<long>(sfs.f_type));
      held_ = std::move(fd);
      heldPath_ = path;
      heldDevice_ = before.st_dev;
      heldInode_ = before.st_ino;
    }
    const bool atEnd = offset == static_cast<uint64_t>(before.st_size);
    if (!atEnd || !AppendAll(held_.Get(), data)) {
      WriteWholeOrRestore(held_.Get(), before, offset, data);
    }
    struct stat st;
    if (fstat(held_.Get(), &st) != 0) {
      const int err = errno;
      held_.Reset();
      RaiseErrno(err);
    }
    // Another writer of the same file (an editor saving in place: cut to nothing, then
    // written anew) changes the size from what this write alone gives. The bytes may
    // then sit in the middle of its text or past its end; the caller repairs the file.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size != std::max<uint64_t>(before.st_size, offset + data.size())) {
      if (stray) {
        stray->happened = true;
        stray->known = !atEnd || size >= data.size();
        stray->at = atEnd ? size - std::min<uint64_t>(size, data.size()) : offset;
      }
      if (!heldLocal_) held_.Reset();
      return false;
    }
    if (!heldLocal_) {
      if (int err = held_.CloseChecked()) RaiseErrno(err);
    }
    // Replaced during the write: the bytes went to a file that is no longer the profile.
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      held_.Reset();
      return false;
    }
    if (newId) *newId = IdentityOf(st);
    return true;
  }

  void SyncFileSystem(const std::string& path) override {
    UniqueFd fd(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) RaiseErrno(errno);
    if (syncfs(fd.Get()) != 0) RaiseErrno(errno);
  }

  // ---- the Trash ----

  bool InspectEntry(const std::string& path, EntryInfo& info) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    info.isFolder = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.device = static_cast<uint64_t>(st.st_dev);
    return true;
  }

  bool RealPath(const std::string& path, std::string& resolved) override {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    return true;
  }

  void MakePrivateFolder(const std::string& path) override {
    const std::string p = WithoutTrailingSeps(path);
    if (p.empty()) RaiseError(kErrPathFileAccess);
    if (mkdir(p.c_str(), 0700) != 0) RaiseErrno(errno);
  }

  bool CreateNewFile(const std::string& path, std::string_view content) override {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) return false;
      RaiseErrno(errno);
    }
    TempFileGuard guard(path);
    WriteAllAt(fd.Get(), content.data(), content.size(), 0);
    if (int err = fd.CloseChecked()) RaiseErrno(err);
    guard.Release();
    return true;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return RenameAt(AT_FDCWD, from, to, [&](int err) { RaiseForPath(err, from); });
  }

  bool LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                            const std::string& to) override {
    if (pin.Fd() < 0) return FileSystem::LinkBeneathNoReplace(pin, rel, to);
    Beneath b = ResolveParent(pin, rel);
    if (linkat(b.folder, b.name.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return true;
    if (errno == EEXIST) return false;
    RaiseErrno(errno, errno == ENOENT);
  }

  bool RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                              const std::string& to) override {
    if (pin.Fd() < 0) return RenameNoReplace(pin.Path() + rel, to);
    Beneath b = ResolveParent(pin, rel);
    // Beneath a pin the folder is open: only the file can be missing.
    return RenameAt(b.folder, b.name, to, [](int err) { RaiseErrno(err, err == ENOENT); });
  }

 private:
  // renameat2 without replacing; raise(errno) for a failure of the source's side.
  template <class Raise>
  static bool RenameAt(int fromDir, const std::string& from, const std::string& to,
                       Raise raise) {
    if (renameat2(fromDir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) return false;
    // Some file systems (older FUSE ones among them) know no flags: look, then rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) raise(errno);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return false;
    if (errno != ENOENT) RaiseErrno(errno);
    if (renameat(fromDir, from.c_str(), AT_FDCWD, to.c_str()) != 0) raise(errno);
    return true;
  }

  // CopyOnce until a try finds the source still: after the first try and three more, the
  // source is taken to be written by another program (55).
  void CopyRetrying(int srcDir, const std::string& source, int dstDir,
                    const std::string& target, bool noFollow) {
    for (int attempt = 1;; ++attempt) {
      if (CopyOnce(srcDir, source, dstDir, target, noFollow)) return;
      if (attempt == kCopyAttempts) RaiseError(kErrFileInUse);
    }
  }

  // What one try of a copy opened, saw and made, up to the rename.
  struct TempCopy {
    UniqueFd in;                   // the source
    struct stat before {};         // the source as the copy began
    bool targetThere = false;      // something has the target's name ...
    bool replacing = false;        // ... and it is an ordinary file: this one
    struct stat existing {};
    std::string tempPath;          // relative to the target's folder
    std::unique_ptr<TempFileGuard> guard;  // removes the temporary file unless placed
    UniqueFd unnamed;              // or the copy, open, in a file without a name yet
    FsKind to = FsKind::Unix;
    struct timespec times[2] {};
  };

  // One try of the copy. False when the source changed while it was read; the temporary
  // file is then gone again. Raises as CopyFile does.
  //
  // There is no fsync per file: a run copies many files, and the run flushes the whole
  // file system once at its end (SyncFileSystem). The rename still never installs a
  // partial file, because it comes only after the content is complete.
  //
  // source and target are relative to srcDir and dstDir (AT_FDCWD for full paths); with
  // noFollow a source or target that is a link raises LinkOnTheWay.
  bool CopyOnce(int srcDir, const std::string& source, int dstDir, const std::string& target,
                bool noFollow) {
    TempCopy c;
    OpenForCopy(srcDir, source, dstDir, target, noFollow, c);
    if (!WriteTemp(dstDir, target, c)) return false;
    PlaceTemp(dstDir, target, noFollow, c);
    return true;
  }

  // Opens the source and looks at the target: the checks a copy makes before it writes
  // anything. Raises as CopyFile.
  static void OpenForCopy(int srcDir, const std::string& source, int dstDir,
                          const std::string& target, bool noFollow, TempCopy& c) {
    // O_NONBLOCK: a FIFO put in the source's place must not hang the run.
    c.in = UniqueFd(openat(srcDir, source.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0)));
    if (!c.in) {
      if (noFollow && errno == ELOOP) throw LinkOnTheWay();
      if (errno == EACCES || errno == EPERM) throw ReadRefused();
      // Beneath a pin the folder is open: only the file can be missing.
      if (srcDir != AT_FDCWD) RaiseErrno(errno, errno == ENOENT);
      RaiseForPath(errno, source);
    }
    struct stat& before = c.before;
    if (fstat(c.in.Get(), &before) != 0) RaiseErrno(errno);
    if (!S_ISREG(before.st_mode)) RaiseError(kErrPathFileAccess);

    struct stat& existing = c.existing;
    if (fstatat(dstDir, target.c_str(), &existing, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
      if (S_ISLNK(existing.st_mode)) throw LinkOnTheWay();
      c.targetThere = true;
      c.replacing = S_ISREG(existing.st_mode);
      // Copying a file onto itself would truncate it: refuse and touch nothing.
      if (existing.st_dev == before.st_dev && existing.st_ino == before.st_ino)
        RaiseError(kErrPathFileAccess);
      // A read-only target is kept, as the copy elsewhere refuses to replace it.
      if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0)
        RaiseError(kErrPermissionDenied);
    } else if ((errno == ENAMETOOLONG || errno == EILSEQ || errno == EINVAL) &&
               TargetFolderThere(dstDir, target)) {
      // Not a name this side can look up: longer than it can name (a drive's 255 units
      // are up to 765 bytes), or not UTF-8 on a drive that stores UTF-16.
      RaiseError(kErrBadFileName);
    } else if (errno != ENOENT) {
      RaiseErrno(errno);
    }
  }

  // The content, the mode and the times into a new temporary file beside target. False
  // when the source changed while it was read (the temporary file is then gone). Raises
  // as CopyFile.
  //
  // With unnamedOk the copy goes, where the file system can, into a file without a name
  // (O_TMPFILE) that placing links in: no entry of the folder is made or removed until
  // then, so copies made at once into one folder do not wait for each other there, and a
  // killed process leaves nothing behind.
  static bool WriteTemp(int dstDir, const std::string& target, TempCopy& c,
                        bool unnamedOk = false) {
    UniqueFd out;
    if (unnamedOk) out = UniqueFd(openat(dstDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool unnamed = static_cast<bool>(out);
    if (!unnamed) {
      out = CreateTempBeside(target, 0600, c.tempPath, dstDir);
      c.guard = std::make_unique<TempFileGuard>(c.tempPath, dstDir);
    }
    const struct stat& before = c.before;
    c.to = FsKindOfFd(out.Get());
    try {
      CopyContent(c.in.Get(), out.Get(), before.st_size, before.st_blocks);
    } catch (const ErrorValue& e) {
      // fusefat answers a full drive with EPERM on a file this copy just made for
      // writing: that is the drive's space, not the file's permission.
      if (e.Number() == kErrPermissionDenied && c.to == FsKind::FuseFat) RaiseError(kErrDiskFull);
      throw;
    }
    GiveCopyMode(out.Get(), c.in.Get(), before, c.to, c.replacing ? &c.existing : nullptr);
    c.times[0] = before.st_atim;
    c.times[1] = before.st_mtim;
    if (IsFatLike(c.to)) {
      ClampForDrive(c.times[0]);
      ClampForDrive(c.times[1]);
    }
    // The run compares against this time: a drive that refuses it fails the copy.
    if (futimens(out.Get(), c.times) != 0) RaiseErrno(errno);
    if (unnamed)
      c.unnamed = std::move(out);
    else if (int err = out.CloseChecked())
      RaiseErrno(err);

    struct stat after;
    if (fstat(c.in.Get(), &after) != 0) RaiseErrno(errno);
    if (after.st_size != before.st_size || !SameInstant(after.st_mtim, before.st_mtim) ||
        !SameInstant(after.st_ctim, before.st_ctim)) {
      c.guard.reset();  // torn: the temporary file goes
      c.unnamed.Reset();
      return false;
    }
    return true;
  }

  // Gives the file without a name open at fd the name in dir; false when that fails (the
  // name taken meanwhile among others). Through the descriptor itself where this process
  // may, else through its /proc link.
  static bool LinkUnnamed(int fd, int dir, const std::string& name) {
    if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  // Renames the temporary file over target. Raises as CopyFile; the temporary file is
  // then removed with c.
  static void PlaceTemp(int dstDir, const std::string& target, bool noFollow, TempCopy& c) {
    if (renameat(dstDir, c.tempPath.c_str(), dstDir, target.c_str()) != 0) {
      const int err = errno;
      if (IsNameRefusal(err, c.to, dstDir, target)) RaiseError(kErrBadFileName);
      RaiseErrno(err);
    }
    c.guard->Release();
    // fusefat gives a renamed file the time of the rename: put the source's back.
    if (c.to == FsKind::FuseFat) {
      const int flags = noFollow ? AT_SYMLINK_NOFOLLOW : 0;
      struct stat placed;
      if (fstatat(dstDir, target.c_str(), &placed, flags) == 0 &&
          std::llabs(static_cast<long long>(placed.st_mtim.tv_sec - c.times[1].tv_sec)) > 2 &&
          utimensat(dstDir, target.c_str(), c.times, flags) != 0)
        RaiseErrno(errno);
    }
  }

  // A copy made ahead: the folders it was resolved in and what it made there. The
  // temporary file goes with it unless it was placed.
  struct PosixPreparedCopy : PreparedCopy {
    Beneath src, dst;
    dev_t dstDevice = 0;  // the target's folder
    ino_t dstInode = 0;
    TempCopy copy;  // after the folders: its guard removes the file through dst's folder
  };

  std::unique_ptr<PreparedCopy> PrepareCopyBeneath(const FolderPin& from, const FolderPin& to,
                                                   const std::string& rel,
                                                   uint64_t maxBytes) override {
    if (from.Fd() < 0 || to.Fd() < 0) return nullptr;
    auto p = std::make_unique<PosixPreparedCopy>();
    p->src = ResolveParent(from, rel);
    p->dst = ResolveParent(to, rel);
    TempCopy& c = p->copy;
    OpenForCopy(p->src.folder, p->src.name, p->dst.folder, p->dst.name, true, c);
    if (static_cast<uint64_t>(c.before.st_size) > maxBytes || (c.targetThere && !c.replacing))
      return nullptr;
    struct stat folder;
    if (fstat(p->dst.folder, &folder) != 0) return nullptr;
    p->dstDevice = folder.st_dev;
    p->dstInode = folder.st_ino;
    if (!WriteTemp(p->dst.folder, p->dst.name, c, !c.targetThere)) return nullptr;
    if (c.replacing) p->targetLastWrite = static_cast<int64_t>(c.existing.st_mtim.tv_sec);
    c.in.Reset();  // what waits holds no descriptor of the source
    return p;
  }

  bool PlacePreparedCopy(PreparedCopy& prepared, const FolderPin& to,
                         const std::string& rel) override {
    auto* p = dynamic_cast<PosixPreparedCopy*>(&prepared);
    if (!p || (!p->copy.guard && !p->copy.unnamed)) return false;
    TempCopy& c = p->copy;
    try {
      // The target's folder is still the one beneath the pin (not moved away, nor
      // replaced by a link since), the source is still the file that was read (looked at
      // in the folder it was read from), and the target is still the file the copy was
      // made to replace, or still none.
      Beneath dst = ResolveParent(to, rel);
      struct stat now;
      const bool same =
          fstat(dst.folder, &now) == 0 && now.st_dev == p->dstDevice &&
          now.st_ino == p->dstInode &&
          fstatat(p->src.folder, p->src.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          IdentityOf(now) == IdentityOf(c.before) &&
          (fstatat(dst.folder, dst.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
               ? c.replacing && IdentityOf(now) == IdentityOf(c.existing)
               : errno == ENOENT && !c.targetThere);
      if (same && c.unnamed) {
        if (!LinkUnnamed(c.unnamed.Get(), dst.folder, dst.name)) {
          c.unnamed.Reset();
          return false;
        }
        // A write error that only the close reports: the name goes again, and the file
        // is copied in its turn.
        if (c.unnamed.CloseChecked() != 0) {
          unlinkat(dst.folder, dst.name.c_str(), 0);
          return false;
        }
        return true;
      }
      if (same) {
        PlaceTemp(p->dst.folder, p->dst.name, true, c);
        return true;
      }
    } catch (...) {
    }
    c.guard.reset();
    c.unnamed.Reset();
    return false;
  }

 public:
  bool SurelyUnchanged(const std::string& path, ChangeTicket& ticket) override {
    return changeWatch_.SurelyUnchanged(path, ticket);
  }

 private:
  ChangeWatch changeWatch_;
  // WriteAtIfUnchanged's descriptor of the file last written, while its path names it.
  std::mutex heldMutex_;
  UniqueFd held_;
  std::string heldPath_;
  dev_t heldDevice_ = 0;
  ino_t heldInode_ = 0;
  bool heldLocal_ = false;  // held_ stays open after the write
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tess
