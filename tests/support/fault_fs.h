#pragma once
// A FileSystem that passes every call to a real one, counts the calls per member and
// fails chosen calls with a chosen errno, so that tests can provoke ENOSPC, EIO, EACCES
// or a vanished drive at any step (root cannot provoke them with chmod).
//
// A fault on a raising member raises what the real member raises for that errno
// (RaiseErrno). For ENOENT the member decides between 53 and 76 as the real one does in
// its usual case: 53 (the file itself is missing) for LastWriteTime, DeleteFile,
// SetFileTimes and WriteAt; 76 for the others (CopyFile: the target's folder is missing).
// ListFolderEntries counts, hooks and fails as ListFolder with the folder's path, and
// then as LastWriteTime once per file it returns, with the file's full path: the time
// read of that file in the same pass. A file whose time read meets ENOENT (53) is left
// out, as a file gone since the listing; any other fault fails the listing.
// A fault on a member that never raises (FindOrdinaryFile, FolderExists, GetFileTimes,
// IsReadOnly, StatIdentity, ReadWholeFile, InspectEntry, RealPath) makes it report "absent" / false.
// ReadFileInPieces counts, hooks and fails as ReadWholeFile, ReplaceFileInPieces as
// ReplaceFileAtomically, and each append of a file opened by OpenForAppending as WriteAt
// (with its path; the open itself is OpenForAppending): a records file's writes meet
// the faults that its whole-file writes met.
//
// The members that resolve beneath a pinned folder count, hook and fail as their path
// members (CopyFileBeneath as CopyFile, ...), with the pin's path + rel as the path.
// PinFolder raises, StillPinned reports false under a fault. StateBeneath counts and fails
// as FindOrdinaryFile, SameContentBeneath as ReadWholeFile of a's path + relA,
// LinkBeneathNoReplace as RenameNoReplace.
//
// Hooks and predicates see the path the call is about; for CopyFile that is the target.
// Order of one call: count it, run its hooks, check the faults, delegate.
// Safe to call from several threads (the listing reads folders on a pool): counting,
// hooks and fault checks of one call happen under one lock, so hooks never run at the
// same time; the delegated call itself runs outside it. A hook that waits for another
// thread (the window's, say) is set with OnCallUnlocked: it runs after the call is
// counted, outside the lock, so that the thread it waits for may use this file system
// meanwhile (the window reads profiles when the mount table changes).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tess::test {

enum class FsOp {
  ListFolder,
  FindOrdinaryFile,
  LastWriteTime,
  CopyFile,
  DeleteFile,
  MakeFolder,
  FolderExists,
  GetFileTimes,
  IsReadOnly,
  SetFileTimes,
  StatIdentity,
  ReadWholeFile,
  ReplaceFileAtomically,
  WriteAt,
  SyncFileSystem,
  InspectEntry,
  RealPath,
  MakePrivateFolder,
  CreateNewFile,
  RenameNoReplace,  // hooks and predicates see the source
  PinFolder,
  StillPinned,
  PrepareCopy,  // a copy ahead (see MakeCopiesAhead); hooks and predicates see the target
  PlaceCopy,    // putting one in place; a fault: not placed
  OpenForAppending,
};

class FaultInjectingFileSystem : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& inner) : inner_(inner) {}

  // Calls of op so far (since construction or the last Clear).
  int Calls(FsOp op) const;
  // Fails the nth call of op counted from now (1-based); nth = 0 fails every call.
  void FailAt(FsOp op, int nth, int err);
  // Fails every call of op whose path satisfies pred.
  void FailWhen(FsOp op, std::function<bool(const std::string& path)> pred, int err);
  // Runs hook before each call of op is passed on (for example to pull a root away).
  void OnCall(FsOp op, std::function<void(const std::string& path)> hook);
  // As OnCall, but the hook runs without the lock (before the OnCall hooks), so that it
  // may wait for a thread that calls this file system. Several calls may run it at once.
  void OnCallUnlocked(FsOp op, std::function<void(const std::string& path)> hook);
  // Removes every fault and hook and sets the counters back to zero.
  void Clear();

  // Answers KindOf with kind for every path that satisfies pred, so that the engine
  // meets a drive file system (the kernel's FAT and NTFS drivers are not available to
  // the tests). Other paths get the inner file system's answer.
  void PretendKind(std::function<bool(const std::string& path)> pred, FsKind kind);

  // Makes every fchmod of this process fail with err until called with 0: the answers
  // of a drive's driver to a mode change (EPERM from the kernel's vfat, ENOSYS from
  // fusefat), met inside the real file system's copy.
  static void FailModeChanges(int err);

  // Passes copies ahead (PrepareCopyBeneath, PlacePreparedCopy) on to the inner file
  // system, which the engine then makes on its pool; off by default, so that the calls
  // and faults of CopyFile stay those of one copy after the other. A copy ahead counts
  // and hooks as PrepareCopy and meets the faults of both PrepareCopy and CopyFile that
  // FailWhen set for its target; placing counts, hooks and fails as PlaceCopy.
  void MakeCopiesAhead(bool on) { copiesAhead_ = on; }

  void ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) override;
  bool FindOrdinaryFile(const std::string& path, int64_t* lastWrite) override;
  void CopyFile(const std::string& source, const std::string& target) override;
  void DeleteFile(const std::string& path) override;
  void MakeFolder(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  bool GetFileTimes(const std::string& path, FileTimes& times) override;
  bool IsReadOnly(const std::string& path) override;
  void SetFileTimes(const std::string& path, const FileTimes& times) override;
  bool StatIdentity(const std::string& path, FileIdentity& id) override;
  bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) override;
  void ReplaceFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* newId) override;
  void WriteAt(const std::string& path, uint64_t offset, std::string_view data,
               FileIdentity* newId) override;
  bool ReadFileInPieces(const std::string& path, size_t pieceBytes,
                        const std::function<void(std::string_view)>& piece, FileIdentity& id,
                        bool& steady) override;
  void ReplaceFileInPieces(
      const std::string& path,
      const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
      FileIdentity* newId) override;
  std::unique_ptr<AppendingFile> OpenForAppending(const std::string& path) override;
  // Counted, hooked and failed as WriteAt: both are the store's positioned writes.
  bool WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                          uint64_t offset, std::string_view data, FileIdentity* newId,
                          StrayWrite* stray = nullptr) override;
  void SyncFileSystem(const std::string& path) override;
  FsKind KindOf(const std::string& path) override;
  bool InspectEntry(const std::string& path, EntryInfo& info) override;
  bool RealPath(const std::string& path, std::string& resolved) override;
  void MakePrivateFolder(const std::string& path) override;
  bool CreateNewFile(const std::string& path, std::string_view content) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                              const std::string& to) override;

  FolderPin PinFolder(const std::string& folder) override;
  bool StillPinned(const FolderPin& pin) override;
  bool FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                               int64_t* lastWrite) override;
  bool StateBeneath(const FolderPin& pin, const std::string& rel, FileState& state) override;
  bool LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                            const std::string& to) override;
  bool SameContentBeneath(const FolderPin& a, const std::string& relA, const FolderPin& b,
                          const std::string& relB) override;
  void CopyFileBeneath(const FolderPin& from, const FolderPin& to, const std::string& rel) override;
  void DeleteFileBeneath(const FolderPin& pin, const std::string& rel) override;
  void MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder) override;
  // Counted, hooked and failed as DeleteFile.
  void RemoveEmptyFolderBeneath(const FolderPin& pin, const std::string& relFolder) override;
  std::unique_ptr<PreparedCopy> PrepareCopyBeneath(const FolderPin& from, const FolderPin& to,
                                                   const std::string& rel, uint64_t maxBytes,
                                                   ResolvedFolders* resolved = nullptr) override;
  std::unique_ptr<ResolvedFolders> NewResolvedFolders() override;
  bool PlacePreparedCopy(PreparedCopy& copy, const FolderPin& to, const std::string& rel,
                         PlacedFolder* seen = nullptr) override;

 private:
  struct Fault {
    FsOp op;
    int nth;      // with base: fail when the call's number - base == nth (0: always)
    int base;
    std::function<bool(const std::string&)> pred;  // set for FailWhen
    int err;
  };
  // Counts the call, runs hooks; returns the errno to fail with, or 0.
  int Enter(FsOp op, const std::string& path);
  // Enter, and raise for a raising member.
  void EnterRaising(FsOp op, const std::string& path);
  class Appending;

  FileSystem& inner_;
  mutable std::recursive_mutex mutex_;  // a hook may call this file system again
  std::map<FsOp, int> calls_;
  std::vector<Fault> faults_;
  std::multimap<FsOp, std::function<void(const std::string&)>> hooks_;
  std::multimap<FsOp, std::function<void(const std::string&)>> unlockedHooks_;
  std::vector<std::pair<std::function<bool(const std::string&)>, FsKind>> kinds_;
  std::atomic<bool> copiesAhead_{false};
};

}  // namespace tess::test
