// The members of the real file system that go by path, and the factory.

#include "platform/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/fs_kind.h"
#include "platform/paths.h"
#include "platform/posix_copy.h"
#include "platform/posix_fd.h"
#include "platform/posix_temp_files.h"

namespace tess {

namespace posix {

// One readdir pass and one stat per file, relative to the open folder.
void PosixFileSystem::ListFolderEntries(const std::string& folder,
                                        std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    // A folder that may not be read raises a type of its own, so a caller can tell it from a
    // missing one.
    if (errno == EACCES || errno == EPERM) throw ReadRefused();
    RaiseErrno(errno);
  }
  // Closes the folder on every way out, the raises inside the loop included. dfd below belongs to
  // dir and must not be closed separately.
  struct Closer {
    DIR* d;
    ~Closer() { closedir(d); }
  } closer{dir};
  const int dfd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because calls made for the previous entry may have left a value in it.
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
      // DT_LNK stands here for whatever is neither folder nor ordinary file; no branch below takes
      // it, so such entries are left out.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      // Folders are listed even when their name starts with a dot; the dot test below is for files
      // only.
      entries.push_back({name, EntryKind::Folder, 0});
    } else if (type == DT_REG) {
      // Dot files are never listed, but those that IsStaleTempName accepts are deleted in passing,
      // so listing a folder can change it. A failed deletion is ignored.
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

bool PosixFileSystem::FindOrdinaryFile(const std::string& path, int64_t* lastWrite) {
  struct stat st;
  // lstat looks at the name itself, so a link to an ordinary file is not found. lastWrite is left
  // as it was whenever the answer is false.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string base = BaseName(path);
  if (base.empty() || base[0] == '.') return false;
  if (lastWrite) *lastWrite = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

void PosixFileSystem::CopyFile(const std::string& source, const std::string& target) {
  CopyRetrying(AT_FDCWD, source, AT_FDCWD, target, false, CopyEnds{});
}

void PosixFileSystem::DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) RaiseForPath(errno, path);
}

void PosixFileSystem::MakeFolder(const std::string& path) {
  const std::string p = WithoutTrailingSeps(path);
  // An empty name is not a folder that could be made further up.
  if (p.empty()) RaiseError(kErrPathFileAccess);
  // Makes the last component only, and a folder already there is an error (EEXIST). The umask
  // takes its bits from 0777: 022 leaves 0755.
  if (mkdir(p.c_str(), 0777) != 0) RaiseErrno(errno);
}

bool PosixFileSystem::FolderExists(const std::string& path) { return IsFolder(path); }

FsKind PosixFileSystem::KindOf(const std::string& path) { return FsKindOfPath(path); }

bool PosixFileSystem::GetFileTimes(const std::string& path, FileTimes& times) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  times.accessSec = st.st_atim.tv_sec;
  times.accessNsec = st.st_atim.tv_nsec;
  times.writeSec = st.st_mtim.tv_sec;
  times.writeNsec = st.st_mtim.tv_nsec;
  return true;
}

bool PosixFileSystem::IsReadOnly(const std::string& path) {
  struct stat st;
  // Read-only means no write bit for anyone: 0444 is, 0464 is not. Only the bits count, not who
  // asks or how the file system is mounted, and a path that cannot be looked at gives false.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

void PosixFileSystem::SetFileTimes(const std::string& path, const FileTimes& times) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(times.accessSec);
  ts[0].tv_nsec = static_cast<long>(times.accessNsec);
  ts[1].tv_sec = static_cast<time_t>(times.writeSec);
  ts[1].tv_nsec = static_cast<long>(times.writeNsec);
  // The flags of 0 follow links, as the stat in GetFileTimes does, so times read and then set
  // concern the same file.
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) RaiseForPath(errno, path);
}

void PosixFileSystem::SyncFileSystem(const std::string& path) {
  // An empty path stands for the working directory. O_NONBLOCK keeps the open from waiting for a
  // writer when path is a FIFO.
  UniqueFd fd(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) RaiseErrno(errno);
  // Flushes the whole file system that holds path, not that one file, so any path on it will do.
  if (syncfs(fd.Get()) != 0) RaiseErrno(errno);
}

// ---- the Trash ----

bool PosixFileSystem::InspectEntry(const std::string& path, EntryInfo& info) {
  struct stat st;
  // A link is described itself, not what it points to: a link to a folder gives isLink true and
  // isFolder false.
  if (lstat(path.c_str(), &st) != 0) return false;
  info.isFolder = S_ISDIR(st.st_mode);
  info.isLink = S_ISLNK(st.st_mode);
  // Drops the file type and keeps the permission, set-ID and sticky bits: 041777, a sticky folder,
  // becomes 01777.
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.device = static_cast<uint64_t>(st.st_dev);
  return true;
}

bool PosixFileSystem::RealPath(const std::string& path, std::string& resolved) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below once it
  // is copied.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  resolved = real;
  std::free(real);
  return true;
}

void PosixFileSystem::MakePrivateFolder(const std::string& path) {
  const std::string p = WithoutTrailingSeps(path);
  if (p.empty()) RaiseError(kErrPathFileAccess);
  // The umask can only take bits away, so group and others have no access from the moment the
  // folder exists. One already there raises instead of being taken over with its own bits.
  if (mkdir(p.c_str(), 0700) != 0) RaiseErrno(errno);
}

bool PosixFileSystem::CreateNewFile(const std::string& path, std::string_view content) {
  // O_EXCL makes the test for an existing name and the creation one step, and a dangling link at
  // path counts as existing too.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    RaiseErrno(errno);
  }
  // Set up only after the open succeeded: a guard made earlier would delete the file of another
  // owner when the name is taken.
  TempFileGuard guard(path);
  WriteAllAt(fd.Get(), content.data(), content.size(), 0);
  // The guard is still armed here, so a write error that shows only at close removes the file as
  // well.
  if (int err = fd.CloseChecked()) RaiseErrno(err);
  guard.Release();
  return true;
}

bool PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, [&](int err) { RaiseForPath(err, from); });
}

// ---- whole files ----

bool PosixFileSystem::StatIdentity(const std::string& path, FileIdentity& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = IdentityOf(st);
  return true;
}

bool PosixFileSystem::ReadWholeFile(const std::string& path, std::string& content,
                                    FileIdentity* id) {
  // The posix:: is needed: the bare name would find this member first and call itself without end.
  // The same holds for the forwarding members below.
  return posix::ReadWholeFile(path, content, id);
}

bool PosixFileSystem::ReadFileInPieces(const std::string& path, size_t pieceBytes,
                                       const std::function<void(std::string_view)>& piece,
                                       FileIdentity& id, bool& steady) {
  return posix::ReadFileInPieces(path, pieceBytes, piece, id, steady);
}

void PosixFileSystem::ReplaceFileAtomically(const std::string& path, std::string_view content,
                                            FileIdentity* newId) {
  posix::ReplaceFileAtomically(path, content, newId);
}

void PosixFileSystem::WriteAt(const std::string& path, uint64_t offset, std::string_view data,
                              FileIdentity* newId) {
  posix::WriteAt(path, offset, data, newId);
}

bool PosixFileSystem::WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                                         uint64_t offset, std::string_view data,
                                         FileIdentity* newId, StrayWrite* stray) {
  // guardedWriter_ belongs to this object, so calls made through one PosixFileSystem share it.
  return guardedWriter_.Write(path, expected, offset, data, newId, stray);
}

bool PosixFileSystem::SurelyUnchanged(const std::string& path, ChangeTicket& ticket) {
  return changeWatch_.SurelyUnchanged(path, ticket);
}

}  // namespace posix

std::unique_ptr<FileSystem> MakePosixFileSystem() {
  // Each call gives a separate object with its own changeWatch_ and guardedWriter_; callers that
  // are to share these must share the object.
  return std::make_unique<posix::PosixFileSystem>();
}

}  // namespace tess
