/*
 * Stands between the engine and a real file system so that a test can count calls, run code just
 * before them or make them fail. Most members first go through Enter, which does the counting, the
 * hooks and the fault check, and then hand the call to inner_. A member that raises goes through
 * EnterRaising, while one that reports by its result turns the errno into false or "absent". Mode
 * changes take another way: they are caught in a replacement of fchmod that serves the whole
 * process.
 */
#include "support/fault_fs.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error.h"
#include "platform/paths.h"

namespace {
// Belongs to the process and not to one file system object, so Clear leaves it set: a test that
// arms it must call FailModeChanges(0) before the next test runs. Atomic, since a copy may change
// modes on another thread.
std::atomic<int> g_modeChangeError{0};
}  // namespace

// Takes the place of the C library's fchmod in the test executables (the program's own
// objects are linked against this definition), so that a copy inside the real file
// system meets the errno of a drive's driver. Passes on to the kernel when not armed.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (int err = g_modeChangeError.load()) {
    errno = err;
    return -1;
  }
  // The raw system call is needed because calling fchmod here would come straight back to this
  // function. syscall sets errno and returns -1 on failure, just as the C function does.
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace tess::test {

void FaultInjectingFileSystem::FailModeChanges(int err) { g_modeChangeError = err; }

void FaultInjectingFileSystem::PretendKind(std::function<bool(const std::string& path)> pred,
                                           FsKind kind) {
  kinds_.emplace_back(std::move(pred), kind);
}

FsKind FaultInjectingFileSystem::KindOf(const std::string& path) {
  // The first matching predicate wins, in the order they were added, so a later PretendKind cannot
  // override an earlier one for the same path. This question has no FsOp: it is neither counted
  // nor open to hooks and faults.
  for (const auto& [pred, kind] : kinds_)
    if (pred(path)) return kind;
  return inner_.KindOf(path);
}

int FaultInjectingFileSystem::Calls(FsOp op) const {
  // The mutex is recursive, so FailAt can call this while it holds the lock itself.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void FaultInjectingFileSystem::FailAt(FsOp op, int nth, int err) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The present count becomes the base. After 3 calls, nth = 2 stores base 3 and fails call 5,
  // since 5 - 3 == 2; call 6 passes again. A hook that arms nth = 1 for its own op hits the next
  // call, as the running one is already in the base.
  faults_.push_back({op, nth, Calls(op), nullptr, err});
}

void FaultInjectingFileSystem::FailWhen(FsOp op,
                                        std::function<bool(const std::string& path)> pred,
                                        int err) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Enter does not look at nth and base when a predicate is set. An empty pred would leave nth = 0
  // to decide, and so fail every call of op.
  faults_.push_back({op, 0, 0, std::move(pred), err});
}

void FaultInjectingFileSystem::OnCall(FsOp op, std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A multimap keeps equal keys in the order they were inserted, so the hooks of one op run in the
  // order they were added.
  hooks_.emplace(op, std::move(hook));
}

void FaultInjectingFileSystem::OnCallUnlocked(FsOp op,
                                              std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unlockedHooks_.emplace(op, std::move(hook));
}

void FaultInjectingFileSystem::Clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Counters and faults must go together: a fault kept with base 3 and nth = 1 would wait for call
  // 4 of the new count. The pretended kinds go as well, but the MakeCopiesAhead switch stays as it
  // is.
  calls_.clear();
  faults_.clear();
  hooks_.clear();
  unlockedHooks_.clear();
  kinds_.clear();
}

namespace {
// Copies the hooks of op: a hook may add or clear hooks.
std::vector<std::function<void(const std::string&)>> HooksOf(
    const std::multimap<FsOp, std::function<void(const std::string&)>>& hooks, FsOp op) {
  std::vector<std::function<void(const std::string&)>> run;
  auto [first, last] = hooks.equal_range(op);
  for (auto it = first; it != last; ++it) run.push_back(it->second);
  return run;
}
}  // namespace

int FaultInjectingFileSystem::Enter(FsOp op, const std::string& path) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // Keeps this call's own number. A hook that calls the same op, or another thread while the lock
  // is open, raises the counter further, and the nth check below must still judge this call.
  int n = ++calls_[op];
  if (auto unlocked = HooksOf(unlockedHooks_, op); !unlocked.empty()) {
    // Gives up one level of the recursive lock. A call made from inside an OnCall hook still holds
    // the outer level, so an unlocked hook reached that way must not wait for another thread that
    // uses this file system.
    lock.unlock();
    for (auto& h : unlocked) h(path);
    lock.lock();
  }
  // Runs before the fault check, so a hook can arm or clear a fault for the very call it runs in.
  for (auto& h : HooksOf(hooks_, op)) h(path);
  // The first matching fault in the order of adding gives the errno. Predicates run while this
  // list is being walked, so a predicate must not add or clear faults; a hook may, because the
  // walk has not begun.
  for (const Fault& f : faults_) {
    if (f.op != op) continue;
    if (f.pred ? f.pred(path) : (f.nth == 0 || n - f.base == f.nth)) return f.err;
  }
  return 0;
}

void FaultInjectingFileSystem::EnterRaising(FsOp op, const std::string& path) {
  int err = Enter(op, path);
  if (err == 0) return;
  bool fileItself = op == FsOp::LastWriteTime || op == FsOp::DeleteFile ||
                    op == FsOp::SetFileTimes || op == FsOp::WriteAt;
  // The flag matters for ENOENT alone; with any other errno it is false whatever the op.
  RaiseErrno(err, err == ENOENT && fileItself);
}

void FaultInjectingFileSystem::ListFolderEntries(const std::string& folder,
                                                 std::vector<FolderEntry>& entries) {
  EnterRaising(FsOp::ListFolder, folder);
  // The inner listing comes between the two kinds of fault check, because the names are needed for
  // the second. A file that a ListFolder hook creates can therefore still be listed, while one
  // created by a LastWriteTime hook comes too late.
  inner_.ListFolderEntries(folder, entries);
  const std::string prefix = WithSep(folder);
  std::vector<FolderEntry> kept;
  kept.reserve(entries.size());
  for (FolderEntry& e : entries) {
    // Entries of other kinds are kept without a time read. Two files and one subfolder count as
    // one ListFolder and two LastWriteTime calls.
    if (e.kind == EntryKind::File) {
      try {
        EnterRaising(FsOp::LastWriteTime, prefix + e.name);
      } catch (const ErrorValue& err) {
        if (err.Number() != kErrFileNotFound) throw;
        continue;  // gone since the listing: left out
      }
    }
    kept.push_back(std::move(e));
  }
  // Reached only when no fault failed the listing. After a raise, entries is left with elements
  // already moved from, so the caller must not use it then.
  entries.swap(kept);
}

bool FaultInjectingFileSystem::FindOrdinaryFile(const std::string& path, int64_t* lastWrite) {
  // The inner file system is not asked under a fault, so lastWrite keeps what the caller put
  // there. The other members that report false leave their output arguments alone in the same way.
  if (Enter(FsOp::FindOrdinaryFile, path)) return false;
  return inner_.FindOrdinaryFile(path, lastWrite);
}


void FaultInjectingFileSystem::CopyFile(const std::string& source, const std::string& target) {
  // The fault comes before the inner copy starts, so it stands for a copy refused at once and not
  // for one broken off halfway: the target is not touched.
  EnterRaising(FsOp::CopyFile, target);
  inner_.CopyFile(source, target);
}

void FaultInjectingFileSystem::DeleteFile(const std::string& path) {
  EnterRaising(FsOp::DeleteFile, path);
  inner_.DeleteFile(path);
}

void FaultInjectingFileSystem::MakeFolder(const std::string& path) {
  EnterRaising(FsOp::MakeFolder, path);
  inner_.MakeFolder(path);
}

bool FaultInjectingFileSystem::FolderExists(const std::string& path) {
  if (Enter(FsOp::FolderExists, path)) return false;
  return inner_.FolderExists(path);
}

bool FaultInjectingFileSystem::GetFileTimes(const std::string& path, FileTimes& times) {
  if (Enter(FsOp::GetFileTimes, path)) return false;
  return inner_.GetFileTimes(path, times);
}

bool FaultInjectingFileSystem::IsReadOnly(const std::string& path) {
  // false is also the answer for a writable file, so the caller cannot tell a fault here from one.
  if (Enter(FsOp::IsReadOnly, path)) return false;
  return inner_.IsReadOnly(path);
}

void FaultInjectingFileSystem::SetFileTimes(const std::string& path, const FileTimes& times) {
  EnterRaising(FsOp::SetFileTimes, path);
  inner_.SetFileTimes(path, times);
}

bool FaultInjectingFileSystem::StatIdentity(const std::string& path, FileIdentity& id) {
  if (Enter(FsOp::StatIdentity, path)) return false;
  return inner_.StatIdentity(path, id);
}

bool FaultInjectingFileSystem::ReadWholeFile(const std::string& path, std::string& content,
                                             FileIdentity* id) {
  if (Enter(FsOp::ReadWholeFile, path)) return false;
  return inner_.ReadWholeFile(path, content, id);
}

void FaultInjectingFileSystem::ReplaceFileAtomically(const std::string& path,
                                                     std::string_view content,
                                                     FileIdentity* newId) {
  EnterRaising(FsOp::ReplaceFileAtomically, path);
  inner_.ReplaceFileAtomically(path, content, newId);
}

void FaultInjectingFileSystem::WriteAt(const std::string& path, uint64_t offset,
                                       std::string_view data, FileIdentity* newId) {
  EnterRaising(FsOp::WriteAt, path);
  inner_.WriteAt(path, offset, data, newId);
}

bool FaultInjectingFileSystem::ReadFileInPieces(const std::string& path, size_t pieceBytes,
                                                const std::function<void(std::string_view)>& piece,
                                                FileIdentity& id, bool& steady) {
  // The fault hits before the first piece: piece is not called at all, and steady says nothing
  // unless the result is true.
  if (Enter(FsOp::ReadWholeFile, path)) return false;
  return inner_.ReadFileInPieces(path, pieceBytes, piece, id, steady);
}

void FaultInjectingFileSystem::ReplaceFileInPieces(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
    FileIdentity* newId) {
  // Counts once per file, however many pieces are put. Under a fault the write callback does not
  // run, so its side effects do not happen either.
  EnterRaising(FsOp::ReplaceFileAtomically, path);
  inner_.ReplaceFileInPieces(path, write, newId);
}

// The inner file system's appends, each entered as a WriteAt of the path.
class FaultInjectingFileSystem::Appending : public AppendingFile {
 public:
  Appending(FaultInjectingFileSystem& fs, std::unique_ptr<AppendingFile> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {
    // Callers see the wrapper's own opened field, so the inner file's value has to be carried over
    // here, once, when the wrapper is made.
    opened = inner_->opened;
  }
  bool Append(std::string_view data) override {
    // Checked on each append, so with no other WriteAt calls a fault at nth = 3 lets two appends
    // through and raises on the third, with the data of the first two already handed on.
    fs_.EnterRaising(FsOp::WriteAt, path_);
    return inner_->Append(data);
  }

 private:
  // Used on each append, so the file system must outlive the files opened through it.
  FaultInjectingFileSystem& fs_;
  std::unique_ptr<AppendingFile> inner_;
  const std::string path_;
};

std::unique_ptr<AppendingFile> FaultInjectingFileSystem::OpenForAppending(const std::string& path) {
  EnterRaising(FsOp::OpenForAppending, path);
  std::unique_ptr<AppendingFile> inner = inner_.OpenForAppending(path);
  // A null from the inner file system is passed on unwrapped, since the constructor of Appending
  // reads inner_->opened at once.
  if (!inner) return nullptr;
  return std::make_unique<Appending>(*this, std::move(inner), path);
}

bool FaultInjectingFileSystem::WriteAtIfUnchanged(const std::string& path,
                                                  const FileIdentity& expected,
                                                  uint64_t offset, std::string_view data,
                                                  FileIdentity* newId,
                                                  StrayWrite* stray) {
  // Raises before the inner member compares the file with expected, so a fault here shows as an
  // error and not as a changed file.
  EnterRaising(FsOp::WriteAt, path);
  return inner_.WriteAtIfUnchanged(path, expected, offset, data, newId, stray);
}

void FaultInjectingFileSystem::SyncFileSystem(const std::string& path) {
  EnterRaising(FsOp::SyncFileSystem, path);
  inner_.SyncFileSystem(path);
}

bool FaultInjectingFileSystem::InspectEntry(const std::string& path, EntryInfo& info) {
  if (Enter(FsOp::InspectEntry, path)) return false;
  return inner_.InspectEntry(path, info);
}

bool FaultInjectingFileSystem::RealPath(const std::string& path, std::string& resolved) {
  if (Enter(FsOp::RealPath, path)) return false;
  return inner_.RealPath(path, resolved);
}

void FaultInjectingFileSystem::MakePrivateFolder(const std::string& path) {
  EnterRaising(FsOp::MakePrivateFolder, path);
  inner_.MakePrivateFolder(path);
}

bool FaultInjectingFileSystem::CreateNewFile(const std::string& path, std::string_view content) {
  // An injected fault raises. A false result can come only from the inner file system, so the two
  // outcomes stay apart; the same holds for the renames and the link below.
  EnterRaising(FsOp::CreateNewFile, path);
  return inner_.CreateNewFile(path, content);
}

bool FaultInjectingFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  EnterRaising(FsOp::RenameNoReplace, from);
  return inner_.RenameNoReplace(from, to);
}

bool FaultInjectingFileSystem::RenameBeneathNoReplace(const FolderPin& pin,
                                                      const std::string& rel,
                                                      const std::string& to) {
  // The two parts are joined with no separator added. A predicate must expect exactly this string,
  // and the same goes for the other members that take a pin.
  EnterRaising(FsOp::RenameNoReplace, pin.Path() + rel);
  return inner_.RenameBeneathNoReplace(pin, rel, to);
}

FolderPin FaultInjectingFileSystem::PinFolder(const std::string& folder) {
  EnterRaising(FsOp::PinFolder, folder);
  return inner_.PinFolder(folder);
}

bool FaultInjectingFileSystem::StillPinned(const FolderPin& pin) {
  if (Enter(FsOp::StillPinned, pin.Path())) return false;
  return inner_.StillPinned(pin);
}

bool FaultInjectingFileSystem::FindOrdinaryFileBeneath(const FolderPin& pin,
                                                       const std::string& rel,
                                                       int64_t* lastWrite) {
  if (Enter(FsOp::FindOrdinaryFile, pin.Path() + rel)) return false;
  return inner_.FindOrdinaryFileBeneath(pin, rel, lastWrite);
}

bool FaultInjectingFileSystem::StateBeneath(const FolderPin& pin, const std::string& rel,
                                            FileState& state) {
  // Shares its counter with FindOrdinaryFile and FindOrdinaryFileBeneath, so the nth call of a
  // FailAt may be a call of any of the three.
  if (Enter(FsOp::FindOrdinaryFile, pin.Path() + rel)) return false;
  return inner_.StateBeneath(pin, rel, state);
}

bool FaultInjectingFileSystem::LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                                    const std::string& to) {
  EnterRaising(FsOp::RenameNoReplace, pin.Path() + rel);
  return inner_.LinkBeneathNoReplace(pin, rel, to);
}

bool FaultInjectingFileSystem::SameContentBeneath(const FolderPin& a, const std::string& relA,
                                                  const FolderPin& b, const std::string& relB) {
  // One comparison counts as one read, though two files take part, and a predicate that looks for
  // the path of b does not match. A fault gives the same answer as contents that differ.
  if (Enter(FsOp::ReadWholeFile, a.Path() + relA)) return false;
  return inner_.SameContentBeneath(a, relA, b, relB);
}

void FaultInjectingFileSystem::CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                                               const std::string& rel) {
  EnterRaising(FsOp::CopyFile, to.Path() + rel);
  inner_.CopyFileBeneath(from, to, rel);
}

std::unique_ptr<PreparedCopy> FaultInjectingFileSystem::PrepareCopyBeneath(
    const FolderPin& from, const FolderPin& to, const std::string& rel, uint64_t maxBytes,
    ResolvedFolders* resolved) {
  // Leaves before anything is counted, so with the switch off the PrepareCopy count stays as it is
  // and no hook runs.
  if (!copiesAhead_) return nullptr;
  const std::string target = to.Path() + rel;
  EnterRaising(FsOp::PrepareCopy, target);
  {
    // EnterRaising has let go of the lock on its return, so it is taken again to read the faults.
    // It is released before the inner call, so that several copies can be prepared at the same
    // time.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only faults with a predicate apply here. One set by FailAt depends on the CopyFile count,
    // which a copy ahead does not raise: with nth = 1 it still waits for the next call entered as
    // CopyFile.
    for (const Fault& f : faults_)
      if (f.op == FsOp::CopyFile && f.pred && f.pred(target)) RaiseErrno(f.err);
  }
  return inner_.PrepareCopyBeneath(from, to, rel, maxBytes, resolved);
}

std::unique_ptr<ResolvedFolders> FaultInjectingFileSystem::NewResolvedFolders() {
  // Passed straight on: it has no FsOp, so it cannot be counted or made to fail.
  return inner_.NewResolvedFolders();
}

bool FaultInjectingFileSystem::PlacePreparedCopy(PreparedCopy& copy, const FolderPin& to,
                                                 const std::string& rel, PlacedFolder* seen) {
  // Under a fault the prepared copy is not handed to the inner file system, so it stays with the
  // caller as it was.
  if (Enter(FsOp::PlaceCopy, to.Path() + rel)) return false;
  return inner_.PlacePreparedCopy(copy, to, rel, seen);
}

void FaultInjectingFileSystem::DeleteFileBeneath(const FolderPin& pin, const std::string& rel) {
  EnterRaising(FsOp::DeleteFile, pin.Path() + rel);
  inner_.DeleteFileBeneath(pin, rel);
}

void FaultInjectingFileSystem::RemoveEmptyFolderBeneath(const FolderPin& pin,
                                                        const std::string& relFolder) {
  // Folder removals and file deletions share one counter, so a test that counts DeleteFile sees
  // both. ENOENT is raised here as for a missing file, although relFolder names a folder.
  EnterRaising(FsOp::DeleteFile, pin.Path() + relFolder);
  inner_.RemoveEmptyFolderBeneath(pin, relFolder);
}

void FaultInjectingFileSystem::MakeFolderBeneath(const FolderPin& pin,
                                                 const std::string& relFolder) {
  EnterRaising(FsOp::MakeFolder, pin.Path() + relFolder);
  inner_.MakeFolderBeneath(pin, relFolder);
}

}  // namespace tess::test
