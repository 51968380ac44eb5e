#pragma once
// Every file-system call of the program goes through this interface, so that tests can
// inject faults (ENOSPC, EIO, EACCES, a vanished drive) at any call. Paths are byte
// strings and are used exactly as given. Every raising member raises an ErrorValue
// mapped from errno (error.h), source "Tessarine".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_state.h"
#include "platform/fs_kind.h"

namespace tess {

// What identifies one state of a file on disk; equal identities mean unchanged content.
// Where a guarded positioned write's bytes went when someone else wrote the file while
// it was written (an editor saving in place): [at, at + size) of the file it was made to.
// known is false when that place cannot be told (the file was cut short meanwhile).
struct StrayWrite {
  bool happened = false;
  bool known = false;
  uint64_t at = 0;
};

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a folder entry itself is; a link is described, not followed.
struct EntryInfo {
  bool isFolder = false;
  bool isLink = false;
  uint32_t mode = 0;   // permission bits with set-id and sticky bits
  uint32_t owner = 0;  // user id
  uint64_t device = 0;
};

// One entry of a folder listing: a subfolder or an ordinary file.
enum class EntryKind { Folder, File };
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  int64_t lastWrite = 0;  // a file's last-write time, unix seconds (truncated); 0 for a folder
  uint32_t lastWriteNs = 0;  // a file's: the nanoseconds within that second
  uint64_t size = 0;         // a file's size in bytes
  bool operator==(const FolderEntry&) const = default;
};

struct FileTimes {
  int64_t accessSec = 0, accessNsec = 0;
  int64_t writeSec = 0, writeNsec = 0;
};

// What a file system learns beneath a pin while it lives (posix_copy_methods.h).
class PinFacts;

// A root folder held open for one run. Paths below it are resolved beneath the open
// folder, so that what the run changes stays inside the folder it listed even when the
// root's path comes to name another folder (a drive unmounted under the run) or a link
// turns up inside the tree. Move-only; closes the folder when it goes.
class FolderPin {
 public:
  FolderPin() = default;
  FolderPin(std::string path, int fd, uint64_t device, uint64_t inode,
            std::shared_ptr<PinFacts> facts = nullptr)
      : path_(std::move(path)), fd_(fd), device_(device), inode_(inode), facts_(std::move(facts)) {}
  ~FolderPin();
  FolderPin(FolderPin&& other) noexcept;
  FolderPin& operator=(FolderPin&& other) noexcept;
  FolderPin(const FolderPin&) = delete;
  FolderPin& operator=(const FolderPin&) = delete;

  // The folder as given, ending in the separator.
  const std::string& Path() const { return path_; }
  // The open folder; -1 for a file system that resolves by path.
  int Fd() const { return fd_; }
  uint64_t Device() const { return device_; }
  uint64_t Inode() const { return inode_; }
  // What the file system that made the pin keeps with it; null when it keeps nothing.
  PinFacts* Facts() const { return facts_.get(); }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  std::shared_ptr<PinFacts> facts_;
};

// Raised by the members that resolve beneath a pinned folder when a component of the
// path is a symbolic link (or would lead out of the folder): 75, path/file access error.
class LinkOnTheWay : public ErrorValue {
 public:
  LinkOnTheWay();
};

// A complete copy of a file, made ahead of its turn and not yet in place
// (PrepareCopyBeneath): in a hidden temporary file beside its target, or in a file
// without a name in the target's folder. Destroying it removes that file.
class PreparedCopy {
 public:
  virtual ~PreparedCopy() = default;
  // The last-write time (unix seconds) of the target that the copy is to replace, as
  // it was when the copy was made; empty: there was none.
  std::optional<int64_t> targetLastWrite;
  // Once placed: the state of the file as placed, where its file system keeps the
  // last-write time as it was set and a rename or link changes neither it nor the size
  // (so that a fresh look would give the same). Empty: look at the target afresh.
  std::optional<FileState> placed;
};

// What the run's thread knows of the folder it last put a copy made ahead in, on one
// side (PlacePreparedCopy fills it): that folder resolved beneath the pin and seen to be
// the folder the copy was made in. The next copy made in that same folder is placed
// without resolving it again. The caller forgets it whenever time passes that it does
// not control (a question, a copy in its turn, a second), so that a folder moved or
// replaced by a link meanwhile is met again by the resolution.
struct PlacedFolder {
  bool known = false;
  std::string rel;  // below the pin, with its separator; empty: the pin itself
  uint64_t device = 0, inode = 0;
};

// What one thread that makes copies ahead keeps from one PrepareCopyBeneath to the next
// (FileSystem::NewResolvedFolders): the folder it resolved last beneath each pin, so that
// the copies from and into one folder resolve it once; the copies made hold it open while
// they wait. Placing checks the target's folder all the same (PlacePreparedCopy). Forget
// drops them: the next copy resolves its folders afresh.
class ResolvedFolders {
 public:
  virtual ~ResolvedFolders() = default;
  virtual void Forget() = 0;
};

// A file kept open for appends (FileSystem::OpenForAppending), for a writer of many short
// lines that would otherwise open and close the file for each. Closes it when it goes.
class AppendingFile {
 public:
  virtual ~AppendingFile() = default;
  // Appends data at the end of the file in one write, when the path it was opened by
  // still names it; false, with nothing written, when it does not (removed, or another
  // file put in its place). A write that stops part-way (a full disk) takes its part
  // back off: the file holds all of data or none of it. Raises the mapped error.
  virtual bool Append(std::string_view data) = 0;
  // The file as it was when opened.
  FileIdentity opened;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- resolution beneath a pinned root (rel: a relative path, never a link followed) ---
  // Opens folder (links in its own path are followed: a root may be a link). Raises 76
  // when it does not exist, the mapped error otherwise.
  virtual FolderPin PinFolder(const std::string& folder);
  // True while pin's path still leads to the pinned folder (same device and inode).
  // Never raises.
  virtual bool StillPinned(const FolderPin& pin);
  // Presence test below pin. Raises LinkOnTheWay for a link on the way, nothing else.
  virtual bool FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                                       int64_t* lastWrite);
  // The state of the ordinary file pin/rel (last-write time to the nanosecond and size);
  // false when there is none. Raises LinkOnTheWay for a link on the way, nothing else.
  virtual bool StateBeneath(const FolderPin& pin, const std::string& rel, FileState& state);
  // True when the ordinary files a/relA and b/relB hold the same bytes; false when they
  // differ or either cannot be read to its end (nothing is known then). Raises
  // LinkOnTheWay for a link on either way, nothing else.
  virtual bool SameContentBeneath(const FolderPin& a, const std::string& relA, const FolderPin& b,
                                  const std::string& relB);
  // CopyFile from from/rel to to/rel; a source or target that is a link, or a link on
  // the way, raises LinkOnTheWay.
  virtual void CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                               const std::string& rel);
  // DeleteFile of pin/rel. Raises LinkOnTheWay for a link on the way.
  virtual void DeleteFileBeneath(const FolderPin& pin, const std::string& rel);
  // MakeFolder of pin/relFolder (a trailing separator is allowed). Raises as MakeFolder
  // and LinkOnTheWay.
  virtual void MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder);
  // Removes the folder pin/relFolder when it is empty (a trailing separator is allowed);
  // a folder that holds anything stays. Raises the mapped error (75 when it is not
  // empty, or on a file system that cannot) and LinkOnTheWay.
  virtual void RemoveEmptyFolderBeneath(const FolderPin& pin, const std::string& relFolder);

  // --- copies made ahead of their turn: a run copies small files on a pool while it
  // decides the next ones, and puts each in place in its own order ---
  // CopyFileBeneath up to, not including, the rename over the target. Empty when this
  // file system makes no copies ahead, when the source is larger than maxBytes, when
  // the target is there but not an ordinary file, or when the source changed while it
  // was read: the caller then copies in the usual way. Raises as CopyFileBeneath.
  // With resolved (one thread's own), the folders come from it and go into it.
  virtual std::unique_ptr<PreparedCopy> PrepareCopyBeneath(const FolderPin& from,
                                                           const FolderPin& to,
                                                           const std::string& rel,
                                                           uint64_t maxBytes,
                                                           ResolvedFolders* resolved = nullptr);
  // A new ResolvedFolders for one thread that makes copies ahead; null for a file system
  // that keeps none.
  virtual std::unique_ptr<ResolvedFolders> NewResolvedFolders() { return nullptr; }
  // Puts a copy made by PrepareCopyBeneath for the target pin to and rel in place, when
  // the target's folder beneath the pin is still the one it was made in, the source is
  // still the file that was read (the copy keeps the folder it read it from), and the
  // target is still the file it was made to replace (or still none). False otherwise, or
  // when the rename fails: the temporary file is then gone, nothing else was changed,
  // and the caller copies in the usual way. With seen, a copy made in the folder that
  // seen knows is placed without resolving that folder again; seen then knows the folder
  // of this copy (or nothing, on false). Never raises.
  virtual bool PlacePreparedCopy(PreparedCopy& copy, const FolderPin& to,
                                 const std::string& rel, PlacedFolder* seen = nullptr);

  // One pass over a folder in the file system's (readdir) order, replacing entries:
  // every subfolder but "." and "..", hidden ones included, and every ordinary file whose
  // name does not start with ".", each file with its last-write time read in the same
  // pass, so that a run over a large tree looks each file up once instead of walking its
  // full path again; a file that goes away before its time is read is left out.
  // Symbolic links, sockets, FIFOs and devices are left out. Also removes this program's
  // temporary copy files left by a process that has gone. Raises 76 when the folder does
  // not exist, the mapped error otherwise (a time read's included).
  virtual void ListFolderEntries(const std::string& folder,
                                 std::vector<FolderEntry>& entries) = 0;

  // Presence test: true when path names an ordinary file (a regular file, not a link,
  // whose name does not start with "."). Fills *lastWrite (unix seconds, truncated) when
  // present and lastWrite is not null. Never raises.
  virtual bool FindOrdinaryFile(const std::string& path, int64_t* lastWrite) = 0;

  // Fail-safe whole-file copy that replaces the target: a hidden temporary file beside
  // the target, last-write time carried over, renamed over the target only when
  // complete; a source that changed during the copy is never installed. Permission bits
  // go over only between file systems that keep them: a file from a drive without
  // modes keeps the mode of the file it replaces, or gets 0666 less the umask when new;
  // attribute calls that the target refuses for want of support never fail the copy.
  // Raises 76 when the target's folder does not exist (nothing written), 53 when the
  // source is missing, 75 when source and target are the same file, 52 when the
  // target's file system refuses the name itself, 55 when the source kept changing
  // through every try, mapped error otherwise; the temporary file never stays behind on
  // failure.
  virtual void CopyFile(const std::string& source, const std::string& target) = 0;

  // Deletes one file. Raises 53 / 76 / mapped error.
  virtual void DeleteFile(const std::string& path) = 0;

  // Makes one folder. Raises 76 when its parent does not exist, 75 when it exists,
  // mapped error otherwise. A trailing separator is allowed.
  virtual void MakeFolder(const std::string& path) = 0;

  // True when path names a folder (links to folders count). Never raises.
  virtual bool FolderExists(const std::string& path) = 0;

  // Times of a file; false when they cannot be read. Never raises.
  virtual bool GetFileTimes(const std::string& path, FileTimes& times) = 0;
  // True when the file carries no write permission bit (counts as read-only for root
  // too). Never raises; false for a file that cannot be inspected.
  virtual bool IsReadOnly(const std::string& path) = 0;
  // Sets access and last-write times. Raises the mapped error.
  virtual void SetFileTimes(const std::string& path, const FileTimes& times) = 0;

  // --- whole-file access for the profile store ---
  // Identity of a file; false when it does not exist or cannot be inspected.
  virtual bool StatIdentity(const std::string& path, FileIdentity& id) = 0;
  // Reads a whole file; false when it does not exist or cannot be read. Fills *id with
  // the identity of what was read when id is not null.
  virtual bool ReadWholeFile(const std::string& path, std::string& content,
                             FileIdentity* id) = 0;
  // Reads the file at path from its start in pieces of at most pieceBytes, each handed
  // to piece in order, so that a caller going through a large file holds little of it at
  // once. False when it does not exist or cannot be read (pieces handed before then stay
  // handed). id: the identity before the first read; steady: the file kept it through
  // the read and path still names it after. Raises only what piece raises.
  virtual bool ReadFileInPieces(const std::string& path, size_t pieceBytes,
                                const std::function<void(std::string_view)>& piece,
                                FileIdentity& id, bool& steady);
  // Replaces (or creates) the file with content: temporary file in the same folder,
  // flushed, renamed over path. Keeps the old file's permission bits. Raises mapped
  // error; on failure the old file is unchanged and no temporary file stays.
  virtual void ReplaceFileAtomically(const std::string& path, std::string_view content,
                                     FileIdentity* newId) = 0;
  // Writes data at offset of an existing file in one write call (the file grows when
  // the data reaches past its end). Raises mapped error (53 when the file is missing).
  virtual void WriteAt(const std::string& path, uint64_t offset, std::string_view data,
                       FileIdentity* newId) = 0;

  // WriteAt guarded against a file replaced by another (an editor saves by renaming a
  // new file over the old one): opens path and writes only when the opened file, judged
  // through that same descriptor, has the identity expected; after the write, checks
  // that path still names the file written. Returns false when either check fails:
  // nothing was written to the file that path names now, and the caller reads it afresh
  // and writes again. Data that goes at the end of the file is appended, so that a file
  // cut short meanwhile gets no hole. When the file's size after the write is not what
  // this write alone gives, someone else wrote it meanwhile (in place): returns false
  // with stray->happened set and where the bytes went, for the caller to repair the file
  // once the other writer is done. Fills *newId on true. Raises as WriteAt.
  virtual bool WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                                  uint64_t offset, std::string_view data, FileIdentity* newId,
                                  StrayWrite* stray = nullptr);

  // Flushes the file system that holds path (syncfs). Raises mapped error.
  virtual void SyncFileSystem(const std::string& path) = 0;

  // The kind of file system that holds path (or its nearest existing ancestor): whether
  // it keeps Unix modes and which names it can hold. Never raises.
  virtual FsKind KindOf(const std::string& path) {
    (void)path;
    return FsKind::Unix;
  }

  // --- the Trash (trash.h). A file system without them cannot trash: the defaults
  // report "absent" and raise 75, so that callers fall back to deleting. ---
  // The entry itself (lstat); false when it does not exist or cannot be inspected.
  // Never raises.
  virtual bool InspectEntry(const std::string& path, EntryInfo& info);
  // path with every link, "." and ".." resolved (realpath); false when that fails.
  // Also what a run compares its roots by. Never raises.
  virtual bool RealPath(const std::string& path, std::string& resolved);
  // Makes one folder that only its owner may enter (mode 0700). Raises as MakeFolder.
  virtual void MakePrivateFolder(const std::string& path);
  // Creates a new file (mode 0600) holding content; false when the name is taken.
  // Raises mapped error; a failed call leaves no file behind.
  virtual bool CreateNewFile(const std::string& path, std::string_view content);
  // Renames an entry within its file system and never replaces one: false when to
  // exists. Raises mapped error (75 for another file system, EXDEV).
  virtual bool RenameNoReplace(const std::string& from, const std::string& to);
  // RenameNoReplace of pin/rel (resolved beneath pin, no link followed) to the path to.
  // Raises as RenameNoReplace and LinkOnTheWay.
  virtual bool RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                      const std::string& to);

  // A second name (a hard link) for pin/rel at the path to, within its file system; the
  // file keeps its place. False when to exists. Raises LinkOnTheWay, and the mapped error
  // where the file system keeps no hard links (FAT, exFAT) or refuses one.
  virtual bool LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                    const std::string& to);

  // --- files of a line per file of a tree, never held whole (the copy records) ---
  // ReadFileInPieces (above) reads them.
  // ReplaceFileAtomically with what write hands to put, piece after piece, written as
  // it comes. Raises as ReplaceFileAtomically, and passes on what write raises; then the
  // old file is unchanged and no temporary file stays.
  virtual void ReplaceFileInPieces(
      const std::string& path,
      const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
      FileIdentity* newId);
  // Opens the ordinary file path for appends; null when there is none. Raises the
  // mapped error.
  virtual std::unique_ptr<AppendingFile> OpenForAppending(const std::string& path);

  // --- a cheap test that a file is unchanged, for a caller that keeps a copy of it ---
  // What one caller keeps between its SurelyUnchanged calls for one path: each copy
  // that is checked against the file has its own (a new one: nothing known yet).
  struct ChangeTicket {
    uint64_t generation = 0;
    uint32_t sure = 0;
  };
  // True only when the file that path names cannot have changed since this ticket's last
  // call that answered false; after a false the caller looks at the file itself
  // (StatIdentity), and a true spares it that look. False means "not known"; the default
  // never knows. Never raises.
  virtual bool SurelyUnchanged(const std::string& path, ChangeTicket& ticket) {
    (void)path;
    (void)ticket;
    return false;
  }
};

// The real file system.
std::unique_ptr<FileSystem> MakePosixFileSystem();

}  // namespace tess
