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
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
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
  int Get() const { return fd_; }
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

// Unlinks a temporary file on every way out but the successful rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Release() { path_.clear(); }

 private:
  std::string path_;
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
UniqueFd CreateTempBeside(const std::string& target, mode_t mode, std::string& tempPath) {
  for (int tries = 0;; ++tries) {
    tempPath = NextTempPath(target);
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

class PosixFileSystem : public FileSystem {
 public:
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
      if (CopyOnce(source, target)) return;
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

  bool ResolvePath(const std::string& path, std::string& resolved) override {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    return true;
  }

  void MakePrivateFolder(const std::string& path) override {
    std::string p = path;
    while (p.size() > 1 && EndsWithSep(p)) p.pop_back();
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
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) return false;
    // Some file systems (older FUSE ones among them) know no flags: look, then rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) RaiseForPath(errno, from);
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return false;
    if (errno != ENOENT) RaiseErrno(errno);
    if (rename(from.c_str(), to.c_str()) != 0) RaiseForPath(errno, from);
    return true;
  }

 private:
  // One try of the copy. False when the source changed while it was read; the temporary
  // file is then gone again. Raises as CopyFile does.
  //
  // There is no fsync per file: a run copies many files, and the run flushes the whole
  // file system once at its end (SyncFileSystem). The rename still never installs a
  // partial file, because it comes only after the content is complete.
  bool CopyOnce(const std::string& source, const std::string& target) {
    // O_NONBLOCK: a FIFO put in the source's place must not hang the run.
    UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) RaiseForPath(errno, source);
    struct stat before;
    if (fstat(in.Get(), &before) != 0) RaiseErrno(errno);
    if (!S_ISREG(before.st_mode)) RaiseError(kErrPathFileAccess);

    struct stat existing;
    if (stat(target.c_str(), &existing) == 0) {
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
    UniqueFd out = CreateTempBeside(target, 0600, tempPath);
    TempFileGuard guard(tempPath);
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

    if (rename(tempPath.c_str(), target.c_str()) != 0) RaiseErrno(errno);
    guard.Release();
    return true;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tess
