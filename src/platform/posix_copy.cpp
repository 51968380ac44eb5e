#include "platform/posix_copy.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/fs_kind.h"
#include "platform/paths.h"
#include "platform/posix_beneath.h"
#include "platform/posix_copy_content.h"
#include "platform/posix_copy_methods.h"
#include "platform/posix_fd.h"
#include "platform/posix_temp_files.h"

namespace tess::posix {

namespace {

// A source that keeps changing under the copy is given up after this many tries.
constexpr int kCopyAttempts = 4;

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
  std::optional<FileState> made;  // the copy as written, where a fresh look gives the same
};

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

// Opens the source and looks at the target: the checks a copy makes before it writes
// anything. Raises as CopyFile.
void OpenForCopy(int srcDir, const std::string& source, int dstDir, const std::string& target,
                 bool noFollow, TempCopy& c) {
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
// killed process leaves nothing behind. A method that the target's file system refused
// once beneath its pin is not tried again there.
//
// With folder (the fstat of dstDir, for a copy made ahead), the file system's kind comes
// from the folder instead of the new file, and the copy looks at the file it wrote once
// it is complete (c.made), so that the run's thread need not look at it once more. A file
// without a name made there between file systems that keep modes is made with the
// source's bits where the umask allows (nobody can open it before it has a name), and
// that look finds whether it got them.
bool WriteTemp(int dstDir, const std::string& target, const CopyEnds& ends, TempCopy& c,
               bool unnamedOk = false, const struct stat* folder = nullptr) {
  UniqueFd out;
  bool unnamedRefused = false;
  bool born = false;     // the file without a name was made with the bits it needs ...
  mode_t bornBits = 0600;  // ... which are these
  if (unnamedOk && !(ends.to && ends.to->UnnamedRefused())) {
    if (folder && KindThrough(ends.to, dstDir, *folder) == FsKind::Unix &&
        KeepsUnixModes(KindThrough(ends.from, c.in.Get(), c.before))) {
      const std::optional<mode_t> bits = BitsToMakeWith(c.before);
      born = bits.has_value();
      bornBits = bits.value_or(0600);
    }
    out = UniqueFd(openat(dstDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bornBits));
    unnamedRefused = !out && MethodRefused(errno);
    born = born && out;
  }
  const bool unnamed = static_cast<bool>(out);
  if (!unnamed) {
    out = CreateTempBeside(target, 0600, c.tempPath, dstDir);
    c.guard = std::make_unique<TempFileGuard>(c.tempPath, dstDir);
  }
  const struct stat& before = c.before;
  // The new file is on its folder's file system, which the folder's fstat names.
  struct stat made;
  bool madeKnown = true;
  if (folder)
    made = *folder;
  else
    madeKnown = fstat(out.Get(), &made) == 0;
  c.to = madeKnown ? KindThrough(ends.to, folder ? dstDir : out.Get(), made) : FsKind::Unix;
  if (unnamedRefused && madeKnown && ends.to)
    ends.to->NoteUnnamedRefused(static_cast<uint64_t>(made.st_dev));
  const bool tryRange =
      !(ends.to && ends.to->RangeRefusedFrom(static_cast<uint64_t>(before.st_dev)));
  try {
    const ContentCopied how =
        CopyContent(c.in.Get(), out.Get(), before.st_size, before.st_blocks, tryRange);
    if (how.rangeRefused && madeKnown && ends.to)
      ends.to->NoteRangeRefused(static_cast<uint64_t>(before.st_dev),
                                static_cast<uint64_t>(made.st_dev));
  } catch (const ErrorValue& e) {
    // fusefat answers a full drive with EPERM on a file this copy just made for
    // writing: that is the drive's space, not the file's permission.
    if (e.Number() == kErrPermissionDenied && c.to == FsKind::FuseFat) RaiseError(kErrDiskFull);
    throw;
  }
  if (!born)
    GiveCopyMode(
        out.Get(), before, [&] { return KindThrough(ends.from, c.in.Get(), before); }, c.to,
        c.replacing ? &c.existing : nullptr);
  TimesForTarget(before, c.to, c.times);
  // The run compares against this time: a drive that refuses it fails the copy.
  if (futimens(out.Get(), c.times) != 0) RaiseErrno(errno);
  // A file system that kept the time to the nanosecond as it was set, and keeps modes,
  // changes neither time nor size on a rename or link (the drives' may: fusefat gives a
  // renamed file the time of the rename).
  struct stat written;
  const bool looked = folder && c.to == FsKind::Unix && fstat(out.Get(), &written) == 0;
  // A folder's default ACL, say, may have given other bits than the ones asked for.
  if (born && (!looked || (written.st_mode & 07777) != bornBits))
    SetMode(out.Get(), bornBits, c.to);
  if (looked && SameInstant(written.st_mtim, c.times[1]) && written.st_size == before.st_size)
    c.made = FileState{static_cast<int64_t>(written.st_mtim.tv_sec),
                       static_cast<uint32_t>(written.st_mtim.tv_nsec),
                       static_cast<uint64_t>(written.st_size)};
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
bool LinkUnnamed(int fd, int dir, const std::string& name) {
  if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Where a new file's name is given without replacing anything: the folder's device and
// what its pin knows of that rename.
struct NoReplace {
  PinFacts* facts = nullptr;
  uint64_t folderDevice = 0;
};

// Renames the temporary file over target, or with noReplace to target only while
// nothing has that name (false otherwise, the temporary file still there): the caller
// has just seen none, and a file system that knows no such rename (older FUSE ones)
// renames on that look alone, without a second one (a round trip to a FUSE drive's
// process for every new file). Raises as CopyFile; the temporary file is then removed
// with c.
bool PlaceTemp(int dstDir, const std::string& target, bool noFollow, TempCopy& c,
               const NoReplace* noReplace = nullptr) {
  auto raise = [&](int err) {
    if (IsNameRefusal(err, c.to, dstDir, target)) RaiseError(kErrBadFileName);
    RaiseErrno(err);
  };
  bool named = false, flagRefused = false;
  PinFacts* facts = noReplace ? noReplace->facts : nullptr;
  if (noReplace && !(facts && facts->NoReplaceRefusedOn(noReplace->folderDevice))) {
    named = renameat2(dstDir, c.tempPath.c_str(), dstDir, target.c_str(), RENAME_NOREPLACE) == 0;
    if (!named && errno == EEXIST) return false;
    if (!named && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) raise(errno);
    flagRefused = !named;
  }
  if (!named && renameat(dstDir, c.tempPath.c_str(), dstDir, target.c_str()) != 0) raise(errno);
  // The plain rename took the name: what was refused was the flag, not the name.
  if (flagRefused && facts) facts->NoteNoReplaceRefused(noReplace->folderDevice);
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
  return true;
}

// One try of the copy. False when the source changed while it was read; the temporary
// file is then gone again. Raises as CopyFile does.
bool CopyOnce(int srcDir, const std::string& source, int dstDir, const std::string& target,
              bool noFollow, const CopyEnds& ends) {
  TempCopy c;
  OpenForCopy(srcDir, source, dstDir, target, noFollow, c);
  if (!WriteTemp(dstDir, target, ends, c)) return false;
  PlaceTemp(dstDir, target, noFollow, c);
  return true;
}

// A copy made ahead: the folders it was resolved in and what it made there. The
// temporary file goes with it unless it was placed.
struct PosixPreparedCopy : PreparedCopy {
  std::shared_ptr<const SharedFolder> srcHeld, dstHeld;  // folders shared with other copies
  Beneath src, dst;
  dev_t dstDevice = 0;  // the target's folder
  ino_t dstInode = 0;
  TempCopy copy;  // after the folders: its guard removes the file through dst's folder
};

}  // namespace

void CopyRetrying(int srcDir, const std::string& source, int dstDir, const std::string& target,
                  bool noFollow, const CopyEnds& ends) {
  for (int attempt = 1;; ++attempt) {
    if (CopyOnce(srcDir, source, dstDir, target, noFollow, ends)) return;
    if (attempt == kCopyAttempts) RaiseError(kErrFileInUse);
  }
}

std::unique_ptr<PreparedCopy> PrepareCopy(const FolderPin& from, const FolderPin& to,
                                          const std::string& rel, uint64_t maxBytes,
                                          PosixResolvedFolders* resolved) {
  auto p = std::make_unique<PosixPreparedCopy>();
  p->src = resolved ? resolved->Resolve(from, rel, p->srcHeld) : ResolveParent(from, rel);
  p->dst = resolved ? resolved->Resolve(to, rel, p->dstHeld) : ResolveParent(to, rel);
  TempCopy& c = p->copy;
  OpenForCopy(p->src.folder, p->src.name, p->dst.folder, p->dst.name, true, c);
  if (static_cast<uint64_t>(c.before.st_size) > maxBytes || (c.targetThere && !c.replacing))
    return nullptr;
  struct stat folder;  // an open folder's device and inode stay what they were
  if (p->dstHeld)
    folder = p->dstHeld->st;
  else if (fstat(p->dst.folder, &folder) != 0)
    return nullptr;
  p->dstDevice = folder.st_dev;
  p->dstInode = folder.st_ino;
  if (!WriteTemp(p->dst.folder, p->dst.name, CopyEnds{from.Facts(), to.Facts()}, c,
                 !c.targetThere, &folder))
    return nullptr;
  if (c.replacing) p->targetLastWrite = static_cast<int64_t>(c.existing.st_mtim.tv_sec);
  c.in.Reset();  // what waits holds no descriptor of the source
  return p;
}

// True when the folder that the copy p was made in is still the one beneath the pin at
// rel's folder (not moved away, nor replaced by a link since): as seen knows it from an
// earlier copy, or resolved now, which seen then remembers. Raises as ResolveParent.
bool SameFolder(const PosixPreparedCopy& p, const FolderPin& to, const std::string& rel,
                PlacedFolder* seen) {
  const std::string_view folderRel = FolderPartOf(rel);
  const auto device = static_cast<uint64_t>(p.dstDevice);
  const auto inode = static_cast<uint64_t>(p.dstInode);
  if (seen && seen->known && seen->rel == folderRel && seen->device == device &&
      seen->inode == inode)
    return true;
  if (seen) seen->known = false;
  Beneath dst = ResolveParent(to, rel);
  struct stat now;
  if (fstat(dst.folder, &now) != 0 || static_cast<uint64_t>(now.st_dev) != device ||
      static_cast<uint64_t>(now.st_ino) != inode)
    return false;
  if (seen) *seen = PlacedFolder{true, std::string(folderRel), device, inode};
  return true;
}

bool PlacePrepared(PreparedCopy& prepared, const FolderPin& to, const std::string& rel,
                   PlacedFolder* seen) {
  auto* p = dynamic_cast<PosixPreparedCopy*>(&prepared);
  if (!p || (!p->copy.guard && !p->copy.unnamed)) return false;
  TempCopy& c = p->copy;
  const int folder = p->dst.folder;  // the same folder as the one beneath the pin, once seen
  const std::string& name = p->dst.name;
  try {
    // The target's folder is still the one beneath the pin, the source is still the
    // file that was read (looked at in the folder it was read from), and the target is
    // still the file the copy was made to replace, or still none: a new file's link
    // never replaces a name, so that one is not looked at first.
    struct stat now;
    const bool same =
        SameFolder(*p, to, rel, seen) &&
        fstatat(p->src.folder, p->src.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        IdentityOf(now) == IdentityOf(c.before) &&
        (c.unnamed ||
         (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
              ? c.replacing && IdentityOf(now) == IdentityOf(c.existing)
              : errno == ENOENT && !c.targetThere));
    if (same && c.unnamed) {
      if (!LinkUnnamed(c.unnamed.Get(), folder, name)) {
        c.unnamed.Reset();
        if (seen) seen->known = false;
        return false;
      }
      // A write error that only the close reports: the name goes again, and the file
      // is copied in its turn.
      if (c.unnamed.CloseChecked() != 0) {
        unlinkat(folder, name.c_str(), 0);
        if (seen) seen->known = false;
        return false;
      }
      prepared.placed = c.made;
      return true;
    }
    // A new file never takes the place of one that appeared since the look above.
    const NoReplace noReplace{to.Facts(), static_cast<uint64_t>(p->dstDevice)};
    if (same && PlaceTemp(folder, name, true, c, c.targetThere ? nullptr : &noReplace)) {
      prepared.placed = c.made;
      return true;
    }
  } catch (...) {
  }
  if (seen) seen->known = false;
  c.guard.reset();
  c.unnamed.Reset();
  return false;
}

}  // namespace tess::posix
