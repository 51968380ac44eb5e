#include "platform/posix_copy_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/error.h"
#include "platform/posix_fd.h"

namespace tess::posix {

namespace {

constexpr size_t kCopyBuffer = 1 << 18;

bool FallBackFromCopyFileRange(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
         err == ENOTSUP || err == EBADF;
}

// Copies [offset, offset + length) of in to the same place of out. Returns false when
// the source ended early (it shrank; the caller's change check sees that).
bool CopyRange(int in, int out, off_t offset, off_t length, bool& useCopyFileRange,
               ContentCopied& how, std::vector<char>& buffer) {
  off_t end = offset + length;
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<off_t>(end - offset, 1 << 30));
    if (useCopyFileRange) {
      loff_t inOff = offset, outOff = offset;
      ssize_t n = copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        if (FallBackFromCopyFileRange(err)) {
          // EBADF belongs to this pair of files; the others to the file systems.
          useCopyFileRange = false;
          if (err != EBADF) how.rangeRefused = true;
          continue;
        }
        RaiseErrno(err);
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

}  // namespace

ContentCopied CopyContent(int in, int out, off_t size, blkcnt_t blocks, bool tryRange) {
  ContentCopied how;
  bool useCopyFileRange = tryRange;
  std::vector<char> buffer;
  // A file with a block for every byte has no hole: copy it in one go, without the two
  // hole probes and the truncation (a tenth of a run that copies small files). A source
  // that ends early leaves out short, which the caller's change check sees.
  if (blocks * 512 >= size) {
    (void)CopyRange(in, out, 0, size, useCopyFileRange, how, buffer);
    return how;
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
    if (!CopyRange(in, out, data, hole - data, useCopyFileRange, how, buffer)) break;
    pos = hole;
  }
  // A trailing hole (and a source that shrank) leaves out short of the size.
  if (ftruncate(out, size) != 0) RaiseErrno(errno);
  return how;
}

// FAT, exFAT and NTFS drives (through the kernel or FUSE) answer mode and owner changes
// with EPERM, ENOSYS or ENOTSUP, and the kernel's FAT drivers with EINVAL for bits they
// cannot hold. The data and the last-write time are what a copy needs.
bool RefusedForWantOfSupport(int err, FsKind kind) {
  return err == EPERM || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP ||
         (err == EINVAL && (IsFatLike(kind) || kind == FsKind::Ntfs));
}

std::optional<mode_t> BitsToMakeWith(const struct stat& source) {
  const mode_t bits = source.st_mode & 0777;
  if ((bits & CurrentUmask()) != 0) return std::nullopt;
  return bits;
}

void SetMode(int fd, mode_t bits, FsKind kind) {
  if (fchmod(fd, bits) == 0) return;
  int err = errno;
  if (!RefusedForWantOfSupport(err, kind)) RaiseErrno(err);
}

// Onto a drive without modes, nothing but a source's read-only state (FAT keeps a
// read-only attribute, as the copy on those drives does elsewhere). From a drive without
// modes, whose bits say nothing (exFAT shows 0777 for every file), the bits of the file
// it replaces, or 0666 less the umask for a new file: never a world-writable or
// executable copy because the drive showed one.
void GiveCopyMode(int fd, const struct stat& source, const std::function<FsKind()>& sourceKind,
                  FsKind to, const struct stat* replaced) {
  const mode_t sourceMode = source.st_mode;
  if (!KeepsUnixModes(to)) {
    if ((sourceMode & 0222) != 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) (void)fchmod(fd, st.st_mode & 0777 & ~0222);
    return;
  }
  mode_t bits;
  if (KeepsUnixModes(sourceKind()))
    bits = sourceMode & 0777;
  else if (replaced)
    bits = replaced->st_mode & 0777;
  else
    bits = 0666 & ~CurrentUmask();
  SetMode(fd, bits, to);
}

void CarryPermissions(int fd, mode_t oldMode) {
  const FsKind kind = FsKindOfFd(fd);
  if (!KeepsUnixModes(kind)) return;
  SetMode(fd, oldMode & 0777, kind);
}

void TimesForTarget(const struct stat& source, FsKind to, struct timespec times[2]) {
  times[0] = source.st_atim;
  times[1] = source.st_mtim;
  if (IsFatLike(to)) {
    ClampForDrive(times[0]);
    ClampForDrive(times[1]);
  }
}

}  // namespace tess::posix
