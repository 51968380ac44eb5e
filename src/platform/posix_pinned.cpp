// The members of the real file system that resolve beneath a pinned folder: every path
// is taken beneath the open folder of the pin, and no link on the way is followed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/posix_beneath.h"
#include "platform/posix_copy.h"
#include "platform/posix_copy_methods.h"
#include "platform/posix_fd.h"
#include "platform/posix_filesystem.h"

namespace tess::posix {

// The descriptor is opened with O_PATH, so it only marks the folder's place in the tree: fstat and
// the *at calls work on it, but listing or reading through it does not. An empty folder name means
// the current directory. Device and inode come from the open descriptor, not from a second look at
// the path, so they describe the folder held even when the name is moved meanwhile.
FolderPin PosixFileSystem::PinFolder(const std::string& folder) {
  UniqueFd fd(open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) RaiseErrno(errno);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
  const int raw = fd.Get();
  const auto device = static_cast<uint64_t>(st.st_dev);
  FolderPin pin(WithSep(folder), raw, device, static_cast<uint64_t>(st.st_ino),
                std::make_shared<PinFacts>(device));
  // Given up only once the pin is built: an exception from the allocation above still closes the
  // descriptor, and without this line it would be closed on return while the pin keeps its number.
  fd.Release();
  return pin;
}

// Looks the path up afresh and compares device and inode with those stored by PinFolder. A folder
// renamed away with a new one made in its place has another inode and gives false; a path that
// cannot be looked up gives false too.
bool PosixFileSystem::StillPinned(const FolderPin& pin) {
  struct stat st;
  return stat(pin.Path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == pin.Device() &&
         static_cast<uint64_t>(st.st_ino) == pin.Inode();
}

bool PosixFileSystem::FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                                              int64_t* lastWrite) {
  // A negative descriptor marks a pin without an open folder, so the work goes by joined path. The
  // join adds no separator and relies on the pin's path ending in one.
  if (pin.Fd() < 0) return FindOrdinaryFile(pin.Path() + rel, lastWrite);
  FileState state;
  if (!StateBeneath(pin, rel, state)) return false;
  // Whole seconds only; the nanoseconds in the state are dropped. On false the caller's value
  // stays as it was.
  if (lastWrite) *lastWrite = state.sec;
  return true;
}

bool PosixFileSystem::StateBeneath(const FolderPin& pin, const std::string& rel,
                                   FileState& state) {
  if (pin.Fd() < 0) return FileSystem::StateBeneath(pin, rel, state);
  Beneath b;
  // The handler for a link stands first so that a link on the way reaches the caller as an error,
  // while every other ErrorValue reads as no file.
  try {
    b = ResolveParent(pin, rel);
  } catch (const LinkOnTheWay&) {
    throw;
  } catch (const ErrorValue&) {
    return false;  // a folder on the way is missing: no copy
  }
  struct stat st;
  // An empty name is the pinned folder itself, and a name with a leading dot is refused before the
  // disk is asked. Since the last part is not followed, a link there is seen as a link and fails
  // the regular file test.
  if (b.name.empty() || b.name[0] == '.' ||
      fstatat(b.folder, b.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  state = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec),
           static_cast<uint64_t>(st.st_size)};
  return true;
}

// False means "not shown to be equal": it also covers a pin without a descriptor, a file that
// cannot be opened and a read that fails.
bool PosixFileSystem::SameContentBeneath(const FolderPin& a, const std::string& relA,
                                         const FolderPin& b, const std::string& relB) {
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
  // Both files are read in step, so equal counts matter as much as equal bytes. Two equal files of
  // 600 KiB compare 256, 256 and 88 KiB, then both reads give 0 and the answer is true.
  for (;;) {
    const ssize_t n = ReadFull(fds[0].Get(), one.data(), kChunk);
    const ssize_t m = ReadFull(fds[1].Get(), other.data(), kChunk);
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(one.data(), other.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

void PosixFileSystem::CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                                      const std::string& rel) {
  if (from.Fd() < 0 || to.Fd() < 0) return CopyFile(from.Path() + rel, to.Path() + rel);
  // Both parents are resolved before any copying starts, so a missing destination folder raises
  // here.
  Beneath src = ResolveParent(from, rel);
  Beneath dst = ResolveParent(to, rel);
  CopyRetrying(src.folder, src.name, dst.folder, dst.name, true,
               CopyEnds{from.Facts(), to.Facts()});
}

void PosixFileSystem::DeleteFileBeneath(const FolderPin& pin, const std::string& rel) {
  if (pin.Fd() < 0) return DeleteFile(pin.Path() + rel);
  Beneath b = ResolveParent(pin, rel);
  // Without flags this removes a link itself, not its target, and refuses a folder. The parent is
  // already open, so ENOENT can only concern the last name, which the second argument passes on.
  if (unlinkat(b.folder, b.name.c_str(), 0) != 0) RaiseErrno(errno, errno == ENOENT);
}

// Makes the last part only: "a/b/c" needs "a/b" to exist. A folder already there raises.
void PosixFileSystem::MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder) {
  if (pin.Fd() < 0) return MakeFolder(pin.Path() + relFolder);
  Beneath b = ResolveParent(pin, relFolder);
  // The pinned folder itself exists.
  if (b.name.empty()) RaiseError(kErrPathFileAccess);
  if (mkdirat(b.folder, b.name.c_str(), 0777) != 0) RaiseErrno(errno);
}

void PosixFileSystem::RemoveEmptyFolderBeneath(const FolderPin& pin, const std::string& relFolder) {
  // Unlike its neighbours this has no way by path: removal needs the open folder.
  if (pin.Fd() < 0) RaiseError(kErrPathFileAccess);
  Beneath b = ResolveParent(pin, WithoutTrailingSeps(relFolder));
  // The pinned folder itself is never removed.
  if (b.name.empty()) RaiseError(kErrPathFileAccess);
  // Systems may report a folder with content as either ENOTEMPTY or EEXIST; callers get the one
  // mapping.
  if (unlinkat(b.folder, b.name.c_str(), AT_REMOVEDIR) != 0)
    RaiseErrno(errno == ENOTEMPTY ? EEXIST : errno);
}

std::unique_ptr<PreparedCopy> PosixFileSystem::PrepareCopyBeneath(const FolderPin& from,
                                                                  const FolderPin& to,
                                                                  const std::string& rel,
                                                                  uint64_t maxBytes,
                                                                  ResolvedFolders* resolved) {
  if (from.Fd() < 0 || to.Fd() < 0) return nullptr;
  // The cast gives null for a null pointer or for an object not made by NewResolvedFolders' type,
  // so PrepareCopy must accept null.
  return PrepareCopy(from, to, rel, maxBytes, dynamic_cast<PosixResolvedFolders*>(resolved));
}

std::unique_ptr<ResolvedFolders> PosixFileSystem::NewResolvedFolders() {
  return std::make_unique<PosixResolvedFolders>();
}

bool PosixFileSystem::PlacePreparedCopy(PreparedCopy& copy, const FolderPin& to,
                                        const std::string& rel, PlacedFolder* seen) {
  return PlacePrepared(copy, to, rel, seen);
}

// Only rel is taken beneath the pin; to is an ordinary path. linkat never replaces an existing
// name, so a taken target gives false with both files untouched, and other failures raise.
bool PosixFileSystem::LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                           const std::string& to) {
  if (pin.Fd() < 0) return FileSystem::LinkBeneathNoReplace(pin, rel, to);
  Beneath b = ResolveParent(pin, rel);
  if (linkat(b.folder, b.name.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return true;
  if (errno == EEXIST) return false;
  RaiseErrno(errno, errno == ENOENT);
}

bool PosixFileSystem::RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                             const std::string& to) {
  if (pin.Fd() < 0) return RenameNoReplace(pin.Path() + rel, to);
  Beneath b = ResolveParent(pin, rel);
  // Beneath a pin the folder is open: only the file can be missing.
  return RenameNoReplaceAt(b.folder, b.name, AT_FDCWD, to,
                           [](int err) { RaiseErrno(err, err == ENOENT); });
}

}  // namespace tess::posix
