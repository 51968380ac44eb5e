// The real file system on POSIX.
//
// Temporary files. CopyFile and ReplaceFileAtomically write into a temporary file beside
// the target and rename it over the target when it is complete. Its name is
//     ".tessarine-<pid>-<n>.tmp"
// with <pid> the decimal process id of the writer and <n> a decimal counter of that
// process. The leading "." hides it from every listing. ListFolder removes such files
// whose <pid> names no live process (left behind by a crash or a pulled drive); a file
// of a live process is left alone, and so is any name that does not match exactly.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"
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

// Gives the copy the source's permission bits. FAT and exFAT drives hold only the
// read-only state and refuse other changes with EPERM; there the copy keeps at least a
// source's read-only state, as the copy on those drives does elsewhere.
void CarryPermissions(int fd, mode_t sourceMode) {
  mode_t bits = sourceMode & 0777;
  if (fchmod(fd, bits) == 0) return;
  int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOTSUP) RaiseErrno(err);
  if ((bits & 0222) != 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0) (void)fchmod(fd, st.st_mode & 0777 & ~0222);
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
    FolderPin pin(EndsWithSep(folder) ? folder : folder + std::string(kSepStr), raw,
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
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
        fstatat(b.folder, b.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return false;
    if (lastWrite) *lastWrite = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
  }

  void CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                       const std::string& rel) override {
    if (from.Fd() < 0 || to.Fd() < 0) return CopyFile(from.Path() + rel, to.Path() + rel);
    Beneath src = ResolveParent(from, rel);
    Beneath dst = ResolveParent(to, rel);
    for (int attempt = 1;; ++attempt) {
      if (CopyOnce(src.folder, src.name, dst.folder, dst.name, true)) return;
      if (attempt == kCopyAttempts) RaiseError(kErrPermissionDenied);
    }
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

  void ListFolder(const std::string& folder, std::vector<std::string>& subfolders,
                  std::vector<std::string>& files) override {
    List(folder, subfolders, files, nullptr);
  }

  void ListFolderWithTimes(const std::string& folder, std::vector<std::string>& subfolders,
                           std::vector<std::string>& files,
                           std::vector<int64_t>& lastWrites) override {
    List(folder, subfolders, files, &lastWrites);
  }

  // One readdir pass; with lastWrites, one stat per file relative to the open folder.
  void List(const std::string& folder, std::vector<std::string>& subfolders,
            std::vector<std::string>& files, std::vector<int64_t>* lastWrites) {
    subfolders.clear();
    files.clear();
    if (lastWrites) lastWrites->clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) RaiseErrno(errno);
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
      // the time of an ordinary file when asked.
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
        subfolders.emplace_back(name);
      } else if (type == DT_REG) {
        if (name[0] != '.') {
          if (lastWrites) {
            if (!statted && !statEntry()) continue;
            if (!S_ISREG(st.st_mode)) continue;  // replaced by another kind meanwhile
            lastWrites->push_back(static_cast<int64_t>(st.st_mtim.tv_sec));
          }
          files.emplace_back(name);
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

  int64_t LastWriteTime(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) RaiseForPath(errno, path);
    return static_cast<int64_t>(st.st_mtim.tv_sec);
  }

  void CopyFile(const std::string& source, const std::string& target) override {
    for (int attempt = 1;; ++attempt) {
      if (CopyOnce(AT_FDCWD, source, AT_FDCWD, target, false)) return;
      // The source kept changing while it was read (first try and three more): it is in use.
      if (attempt == kCopyAttempts) RaiseError(kErrPermissionDenied);
    }
  }

  void DeleteFile(const std::string& path) override {
    if (unlink(path.c_str()) != 0) RaiseForPath(errno, path);
  }

  void MakeFolder(const std::string& path) override {
    std::string p = path;
    while (p.size() > 1 && EndsWithSep(p)) p.pop_back();
    // An empty name is not a folder that could be made further up.
    if (p.empty()) RaiseError(kErrPathFileAccess);
    if (mkdir(p.c_str(), 0777) != 0) RaiseErrno(errno);
  }

  bool FolderExists(const std::string& path) override { return IsFolder(path); }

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
    // A write that stops part-way (a full disk) must not leave half a line behind: keep
    // the bytes it covers and the old size, and put them back when it fails.
    struct stat before;
    if (fstat(fd.Get(), &before) != 0) RaiseErrno(errno);
    const off_t at = static_cast<off_t>(offset);
    std::string old;
    if (at < before.st_size) {
      old.resize(std::min<size_t>(data.size(), static_cast<size_t>(before.st_size - at)));
      ssize_t n = pread(fd.Get(), old.data(), old.size(), at);
      if (n < 0) RaiseErrno(errno);
      old.resize(static_cast<size_t>(n));
    }
    try {
      WriteAllAt(fd.Get(), data.data(), data.size(), at);
    } catch (const ErrorValue&) {
      if (!old.empty()) (void)pwrite(fd.Get(), old.data(), old.size(), at);
      if (at + static_cast<off_t>(data.size()) > before.st_size)
        (void)ftruncate(fd.Get(), before.st_size);
      throw;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
    if (int err = fd.CloseChecked()) RaiseErrno(err);
    if (newId) *newId = IdentityOf(st);
  }

  void SyncFileSystem(const std::string& path) override {
    UniqueFd fd(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) RaiseErrno(errno);
    if (syncfs(fd.Get()) != 0) RaiseErrno(errno);
  }

 private:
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
    // O_NONBLOCK: a FIFO put in the source's place must not hang the run.
    UniqueFd in(openat(srcDir, source.c_str(),
                       O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0)));
    if (!in) {
      if (noFollow && errno == ELOOP) throw LinkOnTheWay();
      // Beneath a pin the folder is open: only the file can be missing.
      if (srcDir != AT_FDCWD) RaiseErrno(errno, errno == ENOENT);
      RaiseForPath(errno, source);
    }
    struct stat before;
    if (fstat(in.Get(), &before) != 0) RaiseErrno(errno);
    if (!S_ISREG(before.st_mode)) RaiseError(kErrPathFileAccess);

    struct stat existing;
    if (fstatat(dstDir, target.c_str(), &existing, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
      if (S_ISLNK(existing.st_mode)) throw LinkOnTheWay();
      // Copying a file onto itself would truncate it: refuse and touch nothing.
      if (existing.st_dev == before.st_dev && existing.st_ino == before.st_ino)
        RaiseError(kErrPathFileAccess);
      // A read-only target is kept, as the copy elsewhere refuses to replace it.
      if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0)
        RaiseError(kErrPermissionDenied);
    } else if (errno != ENOENT) {
      RaiseErrno(errno);
    }

    std::string tempPath;
    UniqueFd out = CreateTempBeside(target, 0600, tempPath, dstDir);
    TempFileGuard guard(tempPath, dstDir);
    CopyContent(in.Get(), out.Get(), before.st_size, before.st_blocks);
    CarryPermissions(out.Get(), before.st_mode);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (futimens(out.Get(), times) != 0) RaiseErrno(errno);
    if (int err = out.CloseChecked()) RaiseErrno(err);

    struct stat after;
    if (fstat(in.Get(), &after) != 0) RaiseErrno(errno);
    if (after.st_size != before.st_size || !SameInstant(after.st_mtim, before.st_mtim) ||
        !SameInstant(after.st_ctim, before.st_ctim))
      return false;  // torn: the guard removes the temporary file

    if (renameat(dstDir, tempPath.c_str(), dstDir, target.c_str()) != 0) RaiseErrno(errno);
    guard.Release();
    return true;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tess
