#include "engine/sync_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cipher_drive.h"
#include "engine/copy_ahead.h"
#include "engine/decision.h"
#include "engine/drive_check.h"
#include "engine/drive_full.h"
#include "engine/drive_rules.h"
#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "engine/left_out.h"
#include "engine/removal.h"
#include "engine/rename_plan.h"
#include "engine/run_records.h"
#include "engine/report.h"
#include "engine/root_paths.h"
#include "engine/run_texts.h"
#include "engine/run_summary.h"
#include "engine/tree_listing.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

std::string RunLockPathFor(const std::string& programFolder, const std::string& profileName) {
  return programFolder + std::string(kSepStr) + "." + profileName + ".ini.lock";
}

namespace {

constexpr std::chrono::seconds kDropInterval{1};

// ---- the run ----

// A side is asked about before it loses more than half of its stamped files, and more
// than this many.
constexpr size_t kBigDeletionFloor = 10;
// A file that keeps changing between its decision and the act is left for the next run
// after this many decisions.
constexpr int kMaxDecisions = 4;
// Copies ahead stop being looked for after this many files in a row that the tables
// would not copy (a run that copies here and there), until the next copy.
constexpr size_t kQuietFiles = 256;
// Most stamps of the local pass read in one call.
constexpr size_t kStampBatch = 256;

class Run {
 public:
  Run(EngineContext& ctx, const SyncInputs& in)
      : ctx_(ctx),
        local_(WithSep(in.LocalRoot)),
        removable_(WithSep(in.RemovableRoot)),
        checkOnly_(in.CheckOnly),
        tally_(ctx.Tally ? *ctx.Tally : ownTally_) {
    tally_ = RunTally();
  }

  RunEnd Execute() {
    RunEnd end;
    try {
      end = Body();
    } catch (...) {
      // A failure inside the failure handling goes to the caller; what the run did
      // until then is still settled.
      try {
        Settle(RunEnd::Failed, false);
      } catch (...) {
      }
      throw;
    }
    end = Settle(end, true);
    if (removal_) {
      tally_.Trashed = removal_->Trashed();
      tally_.TrashFolders = removal_->TrashFolders();
    }
    if (ctx_.WriteSummary) WriteSummary(end);
    if (end == RunEnd::Completed) {
      ctx_.Log.PrefixText(kCompletion + FormatDateTime(ctx_.Time->Now()) + kCrLf);
      ctx_.Log.Repaint();
    }
    if (stopped_ && end == RunEnd::Cancelled) WriteStopLine();
    return end;
  }

 private:
  using Step = std::optional<RunEnd>;  // empty: go on; otherwise how the run ends

  RunEnd Body() {
    const int64_t start = start_ = UnixFromDate(ctx_.Time->Now());
    ctx_.Log.SetText("");
    try {
      removal_.emplace(ctx_);
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    // The drive is looked at before anything is listed or made: one that is not
    // there must not be created on the bare mount point or the system disk.
    DriveCheck driveCheck(ctx_, checkOnly_);
    try {
      if (std::optional<RunEnd> end = driveCheck.BeforeListing(removable_)) return *end;
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    // The cipher's key is derived while the trees are listed.
    if (ctx_.Cipher && !ctx_.CryptKey.empty()) ctx_.Cipher->PrepareDrive(ctx_.FileSys, removable_);
    // Both trees are gathered at once; no gathering outlives the listing, however it
    // ends, because the profile then serves the run's thread alone.
    listings_.emplace(ctx_, local_, removable_);
    // The records are read while the trees are listed; nothing else of the run's uses
    // the file system's records file.
    std::future<RunRecords> records =
        std::async(std::launch::async, [this, path = CopyRecordsPathFor(ctx_.Profile.ProfilePath())] {
          return RunRecords(ctx_.FileSys, path, local_, removable_);
        });
    struct Done {
      std::optional<RunListings>& listings;
      ~Done() { listings.reset(); }
    } done{listings_};
    if (Step s = ListTree(localList_, local_, true)) return *s;
    if (Step s = ListTree(removableList_, removable_, false)) return *s;
    if (Step s = MakeMissingRoot(true)) return *s;
    if (Step s = MakeMissingRoot(false)) return *s;
    try {
      driveCheck.AfterListing(removable_);
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    listings_.reset();
    drive_.emplace(ctx_, removable_, start, local_);
    drive_->NoteLocalFolders(localList_);
    try {
      OpenCipherDrive(ctx_, removable_, removableList_.Count() == 0, checkOnly_);
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    records_.emplace(records.get());
    if (const std::string shift = records_->FindShift(removableList_); !shift.empty())
      AddLogLine(ctx_.Log, shift);
    // The cipher component copies by path, one file at a time.
    if (!checkOnly_ && ctx_.CryptKey.empty() && localPin_ && removablePin_) {
      if (const int threads = CopyThreadsFor(ctx_); threads > 1)
        ahead_.emplace(ctx_.FileSys, *localPin_, *removablePin_, threads);
    }
    SetTarget(false, "");
    pairFiles_ = FilesOfPair();
    if (Step s = GuardBigDeletions()) return *s;
    if (Step s = CarryOutRenames()) return *s;
    for (size_t i = 0; i < localList_.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::LocalPass, localList_.Items()[i])) return *s;
      TurnOf(i);
      if (Step s = LocalFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    for (size_t i = 0; i < removableList_.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::RemovablePass, removableList_.Items()[i])) return *s;
      TurnOf(localList_.Count() + i);
      if (Step s = RemovableFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    if (driveFull_) {
      OfferToEmptyDriveTrash(ctx_, removable_);
      return RunEnd::Failed;
    }
    if (!checkOnly_) {
      CollectStaleStamps();
      records_->Compact(localList_, removableList_, stampsDropped_ + droppedStamps_.size());
    }
    return RunEnd::Completed;
  }

  // Before each file of the two passes: tells the front end how far the run is, and
  // ends the run when the user asked it to stop. Only here, between two files, so that
  // every copy made has its stamp and nothing is left half done.
  Step AtFileBoundary(RunPhase phase, const std::string& rel) {
    RunProgress* progress = ctx_.Progress;
    if (!progress) return std::nullopt;
    if (progress->StopRequested()) {
      stopped_ = true;
      return RunEnd::Cancelled;
    }
    const size_t slash = rel.rfind(kSep);
    progress->Report(phase, tally_.FilesLookedAt, pairFiles_,
                     std::string_view(rel).substr(0, slash == std::string::npos ? 0 : slash + 1));
    return std::nullopt;
  }

  // Each relative path once, whichever side holds it.
  size_t FilesOfPair() const {
    size_t n = localList_.Count();
    for (size_t i = 0; i < removableList_.Count(); ++i)
      n += !localList_.Contains(removableList_.Items()[i], removableList_.KeyHashAt(i));
    return n;
  }

  // The summary lines below the line that ends the run (run_summary.h).
  void WriteSummary(RunEnd end) {
    RunSummaryFacts facts{end, checkOnly_, stopped_, UnixFromDate(ctx_.Time->Now()) - start_,
                          pairFiles_, tally_.TrashFolders};
    std::string text;
    for (const std::string& line : RunSummaryLines(tally_, facts)) text += line + kCrLf;
    ctx_.Log.PrefixText(text);
    ctx_.Log.Repaint();
  }

  // Where the completion line would be: the run was stopped by the user, after what had
  // been done was settled.
  void WriteStopLine() {
    ctx_.Log.PrefixText(kStopped + FormatDateTime(ctx_.Time->Now()) + kCrLf);
    ctx_.Log.Repaint();
  }

  // Drops the stamps of files whose last copy the run deleted and flushes the removable
  // drive, however the run ended. A failure here is reported (once) and keeps a run that
  // had completed from showing its completion line.
  RunEnd Settle(RunEnd end, bool report) {
    ahead_.reset();  // copies not taken go before the drive is flushed
    if (!droppedStamps_.empty()) {
      try {
        ctx_.Profile.DeleteProfileValues(kStampSection, droppedStamps_);
        droppedStamps_.clear();
      } catch (const ErrorValue& e) {
        if (report && !dropReported_) ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    if (removableChanged_) {
      removableChanged_ = false;
      try {
        ctx_.FileSys.SyncFileSystem(removable_);
      } catch (const ErrorValue& e) {
        // After a reported failure (a pulled drive above all) the flush fails for the
        // same reason: one report is enough.
        if (report && end != RunEnd::Failed)
          ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    return end;
  }

  RunEnd Fail(const ErrorValue& e, const FileStep* file = nullptr) {
    const std::string about = file ? FileNamed(file->rel, FailureOnLocalSide(*file, e)) : "";
    ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true, about);
    // The pane keeps the failed file's line after the box is closed.
    if (file) {
      ++tally_.Failed;
      AddLogLine(ctx_.Log, RunFailedLine(file->rel, file->act, e, about));
    }
    return RunEnd::Failed;
  }

  // The report of a root that has gone or no longer leads to the folder the run listed.
  RunEnd FailVanished() {
    return Fail(ErrorValue(kErrPathNotFound, kProductName, DescriptionOf(kErrPathNotFound)));
  }

  // The current target: the pinned root and the relative path handed to MakeFolderPath
  // when a step fails with path not found.
  void SetTarget(bool local, const std::string& rel) {
    targetLocal_ = local;
    targetRel_ = rel;
  }

  // Runs one step. When it fails with path not found, makes the current target's folder
  // and runs the step again by itself. A dry run makes no folder: there the failure is
  // reported as any other. With linkMet, a link on the step's way sets it and the step
  // is left out; otherwise a link is a failure as any other.
  template <class F>
  Step Attempt(F&& step, bool* linkMet = nullptr, FileStep* file = nullptr) {
    bool wayCleared = false;  // a file in the way of the target folder went (once)
    for (;;) {
      try {
        step();
        return std::nullopt;
      } catch (const LinkOnTheWay& e) {
        if (!linkMet) return Fail(e);
        *linkMet = true;
        return std::nullopt;
      } catch (const ErrorValue& e) {
        if (file && FullDriveMet(*file, e)) return std::nullopt;
        if (file && file->act == FileAct::Copy && !wayCleared && !checkOnly_ &&
            e.Number() == kErrPathFileAccess && RootsStillThere()) {
          if (Step s = ClearFolderInTheWay(*file, wayCleared)) return s;
          if (wayCleared) continue;
        }
        if (file && BelongsToOneFile(e) && RootsStillThere()) {
          file->leftOut = true;
          ++tally_.LeftOut;
          AddLogLine(ctx_.Log, LeftOutLine(file->rel, file->act, FailureOnLocalSide(*file, e), e));
          return std::nullopt;
        }
        if (e.Number() != kErrPathNotFound || checkOnly_ || !RootsStillThere()) return Fail(e, file);
        if (file && file->act == FileAct::Copy && !wayCleared) {
          bool inTheWay = false;
          if (Step s = ClearFileInTheWay(*file, inTheWay, wayCleared)) return s;
          if (wayCleared) continue;
          if (inTheWay) return std::nullopt;  // left out with its line
        }
        const std::optional<FolderPin>& pin = targetLocal_ ? localPin_ : removablePin_;
        if (!pin || !MakeFolderPath(ctx_, *pin, targetRel_)) return RunEnd::FolderNotCreated;
        if (!targetLocal_) removableChanged_ = true;
      }
    }
  }

  // A copy whose target folder is taken by a file of that name on the target side (a file
  // replaced by a folder on the other side): that file is decided first, as one whose
  // other copy is gone, with the questions and the Trash of the tables. cleared when it
  // went; otherwise (inTheWay) the copy is left out with its line, for the next run.
  Step ClearFileInTheWay(FileStep& file, bool& inTheWay, bool& cleared) {
    const bool toRemovable = file.fromLocal;
    const FileList& target = toRemovable ? removableList_ : localList_;
    const std::string rel = file.rel;
    for (size_t p = rel.find(kSep); p != std::string::npos; p = rel.find(kSep, p + 1)) {
      const std::string blocker = rel.substr(0, p);
      const int64_t at = target.IndexOfExact(blocker, FileList::KeyHash(blocker));
      if (at < 0) continue;
      inTheWay = true;
      if (Step s = DecideInTheWay(target, static_cast<size_t>(at), toRemovable)) return s;
      try {
        cleared = !ctx_.FileSys.FindOrdinaryFileBeneath(toRemovable ? *removablePin_ : *localPin_,
                                                        blocker, nullptr);
      } catch (const LinkOnTheWay&) {
      }
      if (!cleared) {
        file.leftOut = true;
        ++tally_.LeftOut;
        AddLogLine(ctx_.Log, rel + "  " + SideName(!toRemovable) + "に同じ名前のファイル「" + blocker +
                                 "」があるため同期しません");
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  // Decides the file at index of the target side's list, once a run, as one whose copy on
  // the other side is gone (that side holds the other kind of entry under its name),
  // within the decision of the file in hand.
  Step DecideInTheWay(const FileList& target, size_t index, bool toRemovable) {
    const std::string rel = target.Items()[index];
    if (!decidedInTheWay_.insert(rel).second) return std::nullopt;
    Copies copies;
    (toRemovable ? copies.removable : copies.local) = target.LastWriteAt(index);
    (toRemovable ? copies.removableState : copies.localState) = target.StateAt(index);
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = ReadStamp(rel); })) return s;
    // The file in hand goes on after this one: what its decision keeps is put back.
    const bool redo = redo_, local = targetLocal_;
    const int decisions = std::exchange(decisions_, 1);
    const DateTime stampOfFile = stampOfFile_;
    const uint64_t stampHashOfFile = std::exchange(stampHashOfFile_, lastStampHash_);
    const std::string targetRel = targetRel_;
    Step s = Act(rel, stamp, copies);
    redo_ = redo;
    decisions_ = decisions;
    stampOfFile_ = stampOfFile;
    stampHashOfFile_ = stampHashOfFile;
    SetTarget(local, targetRel);
    return s;
  }

  // A copy to the drive whose name is taken there by a folder (a folder replaced by a
  // file on the local side): the folder's listed files are decided first as ones deleted
  // locally, then the folders they leave empty are removed (never one that holds
  // anything). cleared when the folder went.
  Step ClearFolderInTheWay(const FileStep& file, bool& cleared) {
    if (!file.fromLocal || !removablePin_ ||
        !ctx_.FileSys.FolderExists(removablePin_->Path() + file.rel))
      return std::nullopt;
    const std::string folder = file.rel + std::string(kSepStr);
    decidedInTheWay_.insert(file.rel);  // never decided as in the way of its own folder's files
    std::vector<std::string> emptied{file.rel};
    for (size_t i = 0; i < removableList_.Count(); ++i) {
      const std::string& rel = removableList_.Items()[i];
      if (!rel.starts_with(folder)) continue;
      if (Step s = DecideInTheWay(removableList_, i, true)) return s;
      for (size_t p = rel.rfind(kSep); p != std::string::npos && p > folder.size();
           p = rel.rfind(kSep, p - 1))
        emptied.push_back(rel.substr(0, p));
    }
    std::sort(emptied.begin(), emptied.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : emptied) {
      try {
        ctx_.FileSys.RemoveEmptyFolderBeneath(*removablePin_, f);
        removableChanged_ = true;
      } catch (const ErrorValue&) {
        // Not empty (a file kept, or one the listing does not show): it stays.
      }
    }
    cleared = !ctx_.FileSys.FolderExists(removablePin_->Path() + file.rel);
    return std::nullopt;
  }

  // A copy to the drive that found it full: reported once, and from then on the run
  // copies nothing more but still makes the deletions that need no question (see Act).
  bool FullDriveMet(const FileStep& file, const ErrorValue& e) {
    if (driveFull_ || file.act != FileAct::Copy || !file.fromLocal || e.Number() != kErrDiskFull ||
        !RootsStillThere())
      return false;
    Fail(e, &file);
    AddLogLine(ctx_.Log, kLineDriveFull);
    driveFull_ = true;
    return true;
  }

  // Pins and lists one tree into a fresh list. A root that does not exist is made and
  // listed again; when the profile has stamps it is left for MakeMissingRoot, which asks
  // first, once the other tree is listed. A dry run makes no folder and takes the
  // missing root as an empty tree.
  Step ListTree(FileList& list, const std::string& root, bool isLocal) {
    std::optional<FolderPin>& pin = isLocal ? localPin_ : removablePin_;
    for (;;) {
      try {
        list = FileList();
        pin.reset();
        pin = ctx_.FileSys.PinFolder(root);
        listings_->List(list, root, *pin);
        // Listed by its path: that path must still lead to the folder that the run
        // changes through the pin.
        if (!ctx_.FileSys.StillPinned(*pin)) return FailVanished();
        (isLocal ? localListed_ : removableListed_) = true;
        LogUnreadFolders(ctx_.Log, tally_, list, isLocal);
        return std::nullopt;
      } catch (const ErrorValue& e) {
        listings_->Stop();  // what follows a failure (a question, the profile) is ours alone
        if (e.Number() != kErrPathNotFound) return Fail(e);
        const bool rootMissing = !ctx_.FileSys.FolderExists(root);
        const bool askFirst = rootMissing && !checkOnly_ && ctx_.Profile.HasFileStamps();
        if (checkOnly_ || askFirst) {
          if (!rootMissing) return Fail(e);
          list = FileList();
          pin.reset();
          if (askFirst) (isLocal ? localRootMissing_ : removableRootMissing_) = true;
          return std::nullopt;
        }
        if (!MakeFolderPath(ctx_, root)) return RunEnd::FolderNotCreated;
        if (!isLocal) removableChanged_ = true;
      }
    }
  }

  // False when a root that the run listed is gone or its path leads elsewhere: the drive
  // was pulled or unmounted, or the tree taken away, during the run. Its folders must not
  // be made again (the copies would land where the drive was mounted), and a copy it no
  // longer shows is not deleted.
  bool RootsStillThere() {
    return (!localListed_ || ctx_.FileSys.StillPinned(*localPin_)) &&
           (!removableListed_ || ctx_.FileSys.StillPinned(*removablePin_));
  }

  // After a presence test found no copy on a side: ends the run with a report when that
  // side's root has gone.
  Step CheckRootOf(bool local) {
    if (local ? !localListed_ : !removableListed_) return std::nullopt;
    if (ctx_.FileSys.StillPinned(local ? *localPin_ : *removablePin_)) {
      // Good for the act that follows at once (no question in between).
      (local ? localRootChecked_ : removableRootChecked_) = true;
      return std::nullopt;
    }
    return FailVanished();
  }

  // A root that was missing while the profile has stamps: asked about with the count of
  // the other side's files it would cost, made and listed (empty) on Yes.
  Step MakeMissingRoot(bool isLocal) {
    if (!std::exchange(isLocal ? localRootMissing_ : removableRootMissing_, false))
      return std::nullopt;
    const size_t doomed = isLocal ? CountLoss(removableList_, localList_, false).deleted
                                  : CountLoss(localList_, removableList_, true).deleted;
    if (!ConfirmNewRoot(isLocal ? local_ : removable_, isLocal, doomed)) return RunEnd::Cancelled;
    if (!MakeFolderPath(ctx_, isLocal ? local_ : removable_)) return RunEnd::FolderNotCreated;
    if (!isLocal) removableChanged_ = true;
    return isLocal ? ListTree(localList_, local_, true) : ListTree(removableList_, removable_, false);
  }

  // Making a folder is no consent to delete: いいえ is the default, and the question of a
  // side about to lose most of its files still follows.
  bool ConfirmNewRoot(const std::string& root, bool isLocal, size_t doomed) {
    const std::string text = NewRootQuestion(root, isLocal, doomed);
    localRootChecked_ = removableRootChecked_ = false;
    stampsFresh_ = false;
    return ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information, MsgButtons::YesNoCancel,
                                  1) == MsgResult::Yes;
  }

  // ---- a side that has lost (nearly) all its stamped files ----

  struct Loss {
    size_t stamped = 0;  // files of the side with a stamp (pass-over stamps apart)
    size_t deleted = 0;  // of them, the ones the run would delete
  };

  // Before the first change: when the tables would delete more than half of a side's
  // stamped files (and more than a few), the other side's folder is most likely the
  // wrong one or not mounted. Ask once per side; a dry run logs the count instead, also
  // after a root was made on its own question. Runs that cannot lose that many (no
  // stamps, few files missing on a side) read nothing here.
  Step GuardBigDeletions() {
    hadStamps_ = ctx_.Profile.HasFileStamps();
    if (!hadStamps_) return std::nullopt;
    std::vector<size_t> localOnlyAt, removableOnlyAt;
    for (size_t i = 0; i < localList_.Count(); ++i)
      if (removableList_.IndexOfExact(localList_.Items()[i], localList_.KeyHashAt(i)) < 0)
        localOnlyAt.push_back(i);
    for (size_t i = 0; i < removableList_.Count(); ++i)
      if (localList_.IndexOfExact(removableList_.Items()[i], removableList_.KeyHashAt(i)) < 0)
        removableOnlyAt.push_back(i);
    // A rename leaves a file on each side that the other lacks, and loses neither.
    if (!localOnlyAt.empty() && !removableOnlyAt.empty())
      PlanRenamesOfRun(localOnlyAt, removableOnlyAt);
    const size_t localOnly = localOnlyAt.size() - renames_.size();
    const size_t removableOnly = removableOnlyAt.size() - renames_.size();
    if (removableOnly > kBigDeletionFloor) {
      const Loss loss = CountLoss(removableList_, localList_, false);
      if (Step s = AskAboutLoss(loss, false)) return s;
    }
    if (localOnly > kBigDeletionFloor) {
      const Loss loss = CountLoss(localList_, removableList_, true);
      if (Step s = AskAboutLoss(loss, true)) return s;
    }
    return std::nullopt;
  }

  // What the passes would delete of side's files, decided as they decide. A stamp that
  // does not read counts as none here; the pass reports it when it comes to it.
  // The stamps are read in batches: nothing changes the profile before the first change.
  Loss CountLoss(const FileList& side, const FileList& other, bool sideIsLocal) {
    Loss loss;
    std::vector<std::string> batch;
    for (size_t i = 0; i < side.Count(); ++i) {
      const size_t at = i % kStampBatch;
      if (at == 0)
        ctx_.Profile.ReadStampTextsInto(&side.Items()[i], std::min(kStampBatch, side.Count() - i), batch);
      const std::string& rel = side.Items()[i];
      DateTime stamp = 0.0;
      if (batch[at].empty() || !ParseDateTime(batch[at], stamp)) continue;
      if (stamp == 0.0 || stamp == kPassOverStamp) continue;
      ++loss.stamped;
      const size_t hash = side.KeyHashAt(i);
      if (other.Contains(rel, hash)) continue;  // present there (or a case twin: left alone)
      if (renamedFrom_.count(rel)) continue;    // moved, not lost
      const std::optional<DateTime> mine = DateFromUnix(side.LastWriteAt(i));
      const Decision d = sideIsLocal ? Decide(stamp, mine, std::nullopt)
                                     : Decide(stamp, std::nullopt, mine);
      loss.deleted += IsDeletion(d);
    }
    return loss;
  }

  Step AskAboutLoss(const Loss& loss, bool sideIsLocal) {
    if (loss.deleted <= kBigDeletionFloor || loss.deleted * 2 <= loss.stamped) return std::nullopt;
    const std::string& emptyRoot = sideIsLocal ? removable_ : local_;
    if (checkOnly_) {
      AddLogLine(ctx_.Log, BigLossLine(emptyRoot, sideIsLocal, loss.stamped, loss.deleted));
      return std::nullopt;
    }
    const std::string text = BigLossQuestion(emptyRoot, sideIsLocal, loss.stamped, loss.deleted);
    return Ask(text, kDefaultNo) == MsgResult::Yes ? Step() : Step(RunEnd::Cancelled);
  }

  // ---- renames ----

  // Files that moved on one side since their record, with the other side's copy as
  // recorded: renamed there instead of copied and deleted (rename_plan.h).
  void PlanRenamesOfRun(const std::vector<size_t>& localOnly,
                        const std::vector<size_t>& removableOnly) {
    if (!localPin_ || !removablePin_) return;
    std::string text;
    RenameFacts facts;
    facts.recordOf = [&](const std::string& rel) -> const CopyRecord* {
      ctx_.Profile.ReadStampTextInto(rel, text);
      DateTime stamp = 0.0;
      if (text.empty() || !ParseDateTime(text, stamp) || stamp == kPassOverStamp) return nullptr;
      return records_->For(rel, StampTextHash(text));
    };
    facts.unstamped = [&](const std::string& rel) { return ctx_.Profile.ReadStampText(rel).empty(); };
    facts.sameBytes = [&](bool movedLocally, const std::string& to, const std::string& from) {
      try {
        return ctx_.FileSys.SameContentBeneath(movedLocally ? *localPin_ : *removablePin_, to,
                                               movedLocally ? *removablePin_ : *localPin_, from);
      } catch (const LinkOnTheWay&) {
        return false;
      }
    };
    renames_ = PlanRenames(localList_, removableList_, localOnly, removableOnly, facts);
    for (const PlannedRename& r : renames_) renamedFrom_.insert(r.from);
  }

  // Before the passes: each planned rename made (a dry run only says so), its new path
  // recorded and stamped, its old one's stamp dropped; the passes leave both paths
  // alone. A rename that cannot be made leaves them to the passes, which copy and delete.
  Step CarryOutRenames() {
    for (const PlannedRename& r : renames_) {
      const std::string line = std::string(r.onRemovable ? "  リムーバブルで名前を変更（元: "
                                                         : "  ローカルで名前を変更（元: ") +
                               r.from + "）";
      // A name the drive cannot hold is never given to a file there (fusefat loses the
      // file it was to rename): the passes leave the new one out with its line.
      if (r.onRemovable && !drive_->LeaveOutLine(r.to, true, nullptr, nullptr).empty()) continue;
      FileState moved;
      if (!checkOnly_ &&
          !CarryOutRename(ctx_.FileSys, r.onRemovable ? *localPin_ : *removablePin_,
                          r.onRemovable ? *removablePin_ : *localPin_, r, moved))
        continue;
      Line(r.to, line.c_str());
      renamed_.insert(r.from);
      renamed_.insert(r.to);
      ++tally_.Renamed;
      if (checkOnly_) continue;
      if (r.onRemovable) removableChanged_ = true;
      const std::string stamp = StampNow();
      records_->Put(r.to, stamp, r.onRemovable ? r.toState : moved,
                    r.onRemovable ? moved : r.toState);
      if (Step s = Attempt([&] { MakingRoom([&] { WriteStamp(r.to, stamp); }); })) return s;
      ++stampsAdded_;
      ++stampsSeen_;
      droppedStamps_.push_back(r.from);
      ++stampsDropped_;
    }
    return std::nullopt;
  }

  // ---- stamps ----

  // The stamp of rel: 0 when it has none. Raises 13 for a text that is no date-time.
  // count: a pass reads it (see CollectStaleStamps).
  DateTime ReadStamp(const std::string& rel, bool count = true) {
    ctx_.Profile.ReadStampTextInto(rel, stampText_);
    return StampOf(stampText_, count, rel);
  }

  // The stamp that text holds: 0 for none. Raises 13 for a text that is no date-time.
  DateTime StampOf(const std::string& text, bool count, const std::string& rel) {
    lastStampHash_ = StampTextHash(text);
    if (text.empty()) return 0.0;
    if (count) ++stampsSeen_;
    DateTime stamp = 0.0;
    if (!ParseDateTime(text, stamp)) throw StampMismatch(ctx_.Profile.ProfilePath(), rel);
    return stamp;
  }

  // The stamp of the local pass's file at index, read with those of the next files in one
  // call while the run only looks at them: anything it does on the way (a copy, a
  // deletion, a question, a write of the profile) makes the next read a fresh one, so a
  // decision never rests on a stamp read before the run's last change. Raises as
  // ReadStamp.
  // The batch grows from one stamp after an act to kStampBatch over files left alone, so
  // that a run that acts on every file reads each stamp once.
  DateTime LocalStamp(size_t index) {
    if (!stampsFresh_ || index < stampsFrom_ || index - stampsFrom_ >= stampBatch_.size()) {
      const size_t n = std::min(stampsFresh_ ? std::min(2 * stampBatch_.size(), kStampBatch) : 1,
                                localList_.Count() - index);
      ctx_.Profile.ReadStampTextsInto(&localList_.Items()[index], n, stampBatch_);
      stampsFrom_ = index;
      stampsFresh_ = true;
    }
    return StampOf(stampBatch_[index - stampsFrom_], true, localList_.Items()[index]);
  }

  // The text of the stamp about to be written: its record goes first, so that a kill
  // between the two never leaves a new stamp without its record (an old stamp or none
  // with a newer record is no record, and decides as before).
  std::string StampNow() const { return FormatDateTime(ctx_.Time->Now()); }
  void WriteStamp(const std::string& rel, const std::string& text) {
    ctx_.Profile.WriteProfileValue(kStampSection, rel, text);
  }

  // At the end of a completed run: the stamps of files that neither tree holds any more
  // (left by a killed run or a failed rewrite) go, so that a later new file of the name is
  // not taken for one deleted on the other side. Folder keys, pass-over stamps and the
  // stamps below excluded folders (which no listing enters) stay.
  //
  // The passes read the stamp of every listed file. When the profile holds no more stamps
  // than those, less the ones dropped and plus the ones written for the first time, none
  // can be stale and the keys are not gone through (a no-change run over a large tree).
  void CollectStaleStamps() {
    if (!hadStamps_) return;  // every stamp is one this run wrote for a listed file
    const size_t droppedDone = stampsDropped_ - droppedStamps_.size();
    if (ctx_.Profile.FileStampCount() + droppedDone <= stampsSeen_ + stampsAdded_) return;
    for (const std::string& key : ctx_.Profile.FileStampKeys()) {
      const size_t hash = FileList::KeyHash(key);
      if (localList_.Contains(key, hash) || removableList_.Contains(key, hash)) continue;
      DateTime stamp = 0.0;
      if (ParseDateTime(ctx_.Profile.ReadStampText(key), stamp) && stamp == kPassOverStamp)
        continue;
      if (UnderExcludedFolder(key)) continue;
      droppedStamps_.push_back(key);
    }
  }

  bool UnderExcludedFolder(const std::string& key) {
    for (size_t p = key.find(kSep); p != std::string::npos; p = key.find(kSep, p + 1)) {
      if (ctx_.Profile.ReadProfileValue(kStampSection, key.substr(0, p + 1), "0") == "1")
        return true;
    }
    return false;
  }

  void Line(const std::string& rel, const char* action) { AddLogLine(ctx_.Log, rel + action); }

  // ---- deciding and acting ----

  // The last-write times (unix seconds) of a file's two copies, and their whole states;
  // empty: no copy there.
  struct Copies {
    std::optional<int64_t> local, removable;
    std::optional<FileState> localState, removableState;
  };

  static std::optional<DateTime> AsDate(std::optional<int64_t> t) {
    if (!t) return std::nullopt;
    return DateFromUnix(*t);
  }

  // Decides one file by the tables and acts on the decision. The copy that an act would
  // replace or remove has its time read again first; when it changed since the listing
  // (an edit during the run, or while a question waited), the file is decided again with
  // the fresh time.
  Step Decided(const std::string& rel, DateTime stamp, Copies copies) {
    stampOfFile_ = stamp;
    stampHashOfFile_ = lastStampHash_;
    for (decisions_ = 1;; ++decisions_) {
      redo_ = false;
      // A fresh time read for a new decision may lie in the future as well.
      if (decisions_ > 1 && drive_->LeavesOut(rel, false, copies.local ? &*copies.local : nullptr,
                                              copies.removable ? &*copies.removable : nullptr))
        return std::nullopt;
      Step s = Act(rel, stamp, copies);
      if (s || !redo_) return s;
    }
  }

  // The decision for rel: by its record where one holds for its stamp (recorded is then
  // set), else by the stamp rule.
  Decision Judge(const std::string& rel, DateTime stamp, uint64_t stampHash, const Copies& copies,
                 const CopyRecord** recorded) const {
    const CopyRecord* record = nullptr;
    if (stamp != 0.0 && stamp != kPassOverStamp) record = records_->For(rel, stampHash);
    if (recorded) *recorded = record;
    if (record && (!copies.local || copies.localState) &&
        (!copies.removable || copies.removableState))
      return DecideByRecord(stamp, {record->local, record->removable}, copies.localState,
                            copies.removableState, records_->Shift());
    if (recorded) *recorded = nullptr;
    // Two copies in step share one time: one conversion to local time serves both.
    const std::optional<DateTime> localDate = AsDate(copies.local);
    const std::optional<DateTime> removableDate =
        copies.removable == copies.local ? localDate : AsDate(copies.removable);
    return Decide(stamp, localDate, removableDate);
  }

  Step Act(const std::string& rel, DateTime stamp, Copies& copies) {
    const CopyRecord* record = nullptr;
    const Decision decision = Judge(rel, stamp, stampHashOfFile_, copies, &record);
    if (driveFull_ && decision != Decision::Nothing && decision != Decision::DeleteRemovable) {
      ++tally_.LeftOut;  // after the one message of the full drive
      return std::nullopt;
    }
    if (decision != Decision::Nothing) stampsFresh_ = false;
    // Without a record to prove the copy that an update replaces unchanged, the stamp
    // rule decided: the replaced copy goes to the Trash, in case the clock hid an edit.
    const bool keepReplaced = record == nullptr;
    switch (decision) {
      case Decision::Nothing:
        if (record && copies.removableState && !checkOnly_ &&
            records_->OnlyShifted(*record, *copies.removableState))
          records_->Put(rel, ctx_.Profile.ReadStampText(rel), record->local, *copies.removableState);
        return std::nullopt;
      case Decision::OfferLocalDeletion: {
        // The drive's copy is looked for once more: it may be back, or its path may
        // pass a link that the listing did not enter (then nothing is offered).
        bool go = false;
        if (Step s = Recheck(false, rel, copies, go); s || !go) return s;
        return OfferLocalDeletion(rel, copies);
      }
      case Decision::BothChanged:
        if (SameBytes(rel, copies)) return RecordSame(rel, copies);
        if (checkOnly_) {
          Line(rel, kLineBothChanged);
          MarkQuestion();
          return std::nullopt;
        }
        return AskWhichWins(rel, kFirstPartBothChanged, copies);
      case Decision::UpdateRemovable:
        return CopyToRemovable(rel, kLineUpdateRemovable, copies, keepReplaced);
      case Decision::UpdateLocal:
        return CopyToLocal(rel, kLineUpdateLocal, copies, keepReplaced);
      case Decision::CopyToRemovable:
        return CopyToRemovable(rel, kLineCopyToRemovable, copies);
      case Decision::BothNew:
        if (SameBytes(rel, copies)) return RecordSame(rel, copies);
        if (checkOnly_) {
          Line(rel, kLineBothNew);
          MarkQuestion();
          return std::nullopt;
        }
        return AskWhichWins(rel, kFirstPartBothNew, copies);
      case Decision::DeleteRemovable: {
        bool go = false;
        if (Step s = Recheck(false, rel, copies, go); s || !go) return s;
        Line(rel, kLineDeleteRemovable);
        if (checkOnly_) {
          ++tally_.DeletedRemovable;  // what a real run would do
          return std::nullopt;
        }
        return RemoveFile(false, rel, copies, false);
      }
      case Decision::AskRemovableDeletion:
        return OfferRemovableDeletion(rel, copies);
      case Decision::CopyToLocal:
        return CopyToLocal(rel, kLineCopyToLocal, copies);
    }
    return std::nullopt;
  }

  // True when both copies are there with the same size and the same bytes: whichever
  // side won, the trees would end as they are.
  bool SameBytes(const std::string& rel, const Copies& copies) {
    if (!localPin_ || !removablePin_ || !copies.localState || !copies.removableState ||
        copies.localState->size != copies.removableState->size)
      return false;
    try {
      return ctx_.FileSys.SameContentBeneath(*localPin_, rel, *removablePin_, rel);
    } catch (const LinkOnTheWay&) {
      return false;  // the act meets the link and says so
    }
  }

  // Two equal copies without a question: stamped and recorded as they are.
  Step RecordSame(const std::string& rel, Copies& copies) {
    Line(rel, kLineSameContent);
    ++tally_.EqualRecorded;
    if (checkOnly_) return std::nullopt;
    SetTarget(true, rel);
    const std::string stamp = StampNow();
    records_->Put(rel, stamp, *copies.localState, *copies.removableState);
    if (Step s = Attempt([&] { MakingRoom([&] { WriteStamp(rel, stamp); }); })) return s;
    if (stampOfFile_ == 0.0) ++stampsAdded_;
    return std::nullopt;
  }

  // Reads the time of the copy on one side once more, right before the run replaces or
  // removes it. go is set when it is as the decision saw it. Otherwise the copies take
  // the fresh time and the file is to be decided again, or (a link on the way) it is
  // left out with a line. A root whose path no longer leads to the listed folder ends
  // the run. A file that keeps changing is left for the next run with its line.
  Step Recheck(bool local, const std::string& rel, Copies& copies, bool& go) {
    go = false;
    const std::optional<FolderPin>& pin = local ? localPin_ : removablePin_;
    if (!pin) {  // a dry run over a root that does not exist
      go = true;
      return std::nullopt;
    }
    bool& checked = local ? localRootChecked_ : removableRootChecked_;
    if (!std::exchange(checked, false) && !ctx_.FileSys.StillPinned(*pin)) return FailVanished();
    FileState state;
    bool present = false;
    try {
      present = ctx_.FileSys.StateBeneath(*pin, rel, state);
    } catch (const LinkOnTheWay&) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    std::optional<int64_t>& known = local ? copies.local : copies.removable;
    std::optional<FileState>& knownState = local ? copies.localState : copies.removableState;
    const std::optional<FileState> now = present ? std::optional<FileState>(state) : std::nullopt;
    if (now == knownState) {
      go = true;
      return std::nullopt;
    }
    if (decisions_ >= kMaxDecisions) {
      // Another program keeps writing it: as a source that keeps changing under its copy,
      // it waits for the next run, unchanged and without a stamp, and the run goes on.
      drive_->LeftForNextRun(rel, TableError(kErrFileInUse), Towards::Removable);
      return std::nullopt;
    }
    known = now ? std::optional<int64_t>(now->sec) : std::nullopt;
    knownState = now;
    redo_ = true;
    return std::nullopt;
  }

  // Deletes a file of the run through the trash; says so when it went for good.
  void Remove(const FolderPin& pin, const std::string& rel) {
    if (removal_->Delete(pin, rel)) Line(rel, kLineDeletedForGood);
  }

  // conflictLoser: the copy replaced is the side that lost a both-changed or both-new
  // answer, and goes to the trash first.
  Step CopyToRemovable(const std::string& rel, const char* action, Copies& copies,
                       bool conflictLoser = false) {
    return CopyTo(true, rel, action, copies, conflictLoser);
  }

  Step CopyToLocal(const std::string& rel, const char* action, Copies& copies,
                   bool conflictLoser = false) {
    return CopyTo(false, rel, action, copies, conflictLoser);
  }

  Step CopyTo(bool toRemovable, const std::string& rel, const char* action, Copies& copies,
              bool conflictLoser) {
    copyIsNew_ = action == kLineCopyToRemovable || action == kLineCopyToLocal;
    if (!conflictLoser && PlacedAhead(toRemovable, rel, copies)) {
      Line(rel, action);
      return Stamped(toRemovable, rel, copies);
    }
    bool go = false;
    if (Step s = Recheck(!toRemovable, rel, copies, go); s || !go) return s;
    Line(rel, action);
    if (checkOnly_) {
      CountCopy(toRemovable);  // what a real run would do
      return std::nullopt;
    }
    return ReplaceLosingCopy(toRemovable, rel, conflictLoser, copies);
  }

  // The one place where a copy is made over the other side's copy (or where it is
  // missing), then stamped. A link met on the way leaves the file out with a line; so
  // does a name the target refuses or a source that kept changing, without a stamp.
  Step ReplaceLosingCopy(bool toRemovable, const std::string& rel, bool conflictLoser,
                         const Copies& copies) {
    SetTarget(!toRemovable, rel);
    if (conflictLoser && removal_->SetAside(toRemovable ? *removablePin_ : *localPin_, rel))
      Line(rel, kLineReplacedForGood);
    bool link = false, copied = false;
    FileStep file{rel, FileAct::Copy, toRemovable};
    const Step s = Attempt([&] { copied = CopyInTurn(rel, toRemovable); }, &link, &file);
    // A copy that did not take the place of the version set aside puts it back.
    if (s || link || !copied)
      removal_->PutBack(toRemovable ? *removablePin_ : *localPin_, rel);
    else
      removal_->Kept();
    if (s) return s;
    if (link) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    if (toRemovable) removableChanged_ = true;
    if (!copied) return std::nullopt;  // left for the next run, with its line: no stamp
    return Stamped(toRemovable, rel, copies);
  }

  void CountCopy(bool toRemovable) {
    if (copyIsNew_)
      ++(toRemovable ? tally_.CopiedToRemovable : tally_.CopiedToLocal);
    else
      ++(toRemovable ? tally_.UpdatedRemovable : tally_.UpdatedLocal);
  }

  // After the copy of rel to one side: its count and size, its record, then its stamp.
  // The record holds the source as the run saw it before the copy (an edit made since
  // shows as a change next time) and the target as its file system returns it now
  // (FAT's 2-second steps included).
  Step Stamped(bool toRemovable, const std::string& rel, const Copies& copies) {
    CountCopy(toRemovable);
    SetTarget(!toRemovable, rel);
    if (toRemovable) removableChanged_ = true;
    KnowFolderOf(rel, toRemovable);
    const std::string stamp = StampNow();
    RecordCopy(toRemovable, rel, copies, stamp);
    if (Step s = Attempt([&] { MakingRoom([&] { WriteStamp(rel, stamp); }); })) return s;
    if (stampOfFile_ == 0.0) ++stampsAdded_;
    return std::nullopt;
  }

  // The record of a copy just made, and its bytes in the tally.
  void RecordCopy(bool toRemovable, const std::string& rel, const Copies& copies,
                  const std::string& stamp) {
    const std::optional<FileState>& source = toRemovable ? copies.localState : copies.removableState;
    FileState target;
    try {
      if (!ctx_.FileSys.StateBeneath(toRemovable ? *removablePin_ : *localPin_, rel, target))
        return;
    } catch (const LinkOnTheWay&) {
      return;  // no record: the stamp rule decides next time
    }
    tally_.BytesWritten += target.size;
    if (ctx_.Progress) ctx_.Progress->Written(tally_.BytesWritten);
    if (source)
      records_->Put(rel, stamp, toRemovable ? *source : target, toRemovable ? target : *source);
  }

  // ---- copies made ahead ----

  // The file whose turn it is (its place in the two passes), and the next files that
  // the tables will copy, to be copied ahead while this one is dealt with.
  void TurnOf(size_t turn) {
    turn_ = turn;
    if (!ahead_ || !aheadActive_) return;
    if (!foldersKnown_) {
      for (const std::string& rel : localList_.Items()) KnowFolderOf(rel, false);
      for (const std::string& rel : removableList_.Items()) KnowFolderOf(rel, true);
      foldersKnown_ = true;
    }
    planned_ = std::max(planned_, turn + 1);
    const size_t end = localList_.Count() + removableList_.Count();
    size_t quiet = 0;
    while (planned_ < end && ahead_->HasRoom()) {
      switch (OfferAhead(planned_)) {
        case Ahead::Offered:
          quiet = 0;
          break;
        case Ahead::NotACopy:
          if (++quiet == kQuietFiles) {
            aheadActive_ = false;
            return;
          }
          break;
        case Ahead::FolderMissing:
          return;  // looked at again until its own turn has made the folder
      }
      ++planned_;
    }
  }

  enum class Ahead { Offered, NotACopy, FolderMissing };

  // Offers the file of a later turn to be copied ahead when the tables, as the listings
  // and its stamp stand now, copy it into a folder that is there. Reads the profile and
  // the lists, never the trees: what its turn decides is what counts, and a copy made
  // ahead that it does not take is thrown away.
  Ahead OfferAhead(size_t turn) {
    const bool localPass = turn < localList_.Count();
    const FileList& list = localPass ? localList_ : removableList_;
    const size_t i = localPass ? turn : turn - localList_.Count();
    const std::string& rel = list.Items()[i];
    if (!renamed_.empty() && renamed_.count(rel)) return Ahead::NotACopy;
    const size_t hash = list.KeyHashAt(i);
    Copies c;
    std::optional<int64_t>& localTime = c.local;
    std::optional<int64_t>& removableTime = c.removable;
    if (localPass) {
      localTime = localList_.LastWriteAt(i);
      c.localState = localList_.StateAt(i);
      const int64_t r = removableList_.IndexOfExact(rel, hash);
      if (r >= 0) {
        removableTime = removableList_.LastWriteAt(static_cast<size_t>(r));
        c.removableState = removableList_.StateAt(static_cast<size_t>(r));
      } else if (removableList_.Contains(rel, hash)) {
        return Ahead::NotACopy;  // a case twin
      }
    } else {
      if (localList_.Contains(rel, hash)) return Ahead::NotACopy;
      removableTime = removableList_.LastWriteAt(i);
      c.removableState = removableList_.StateAt(i);
    }
    // A profile without file stamps when the passes began holds only those of earlier
    // turns (a first run): nothing to read. Elsewhere the stamp as it stands now.
    DateTime stamp = 0.0;
    if (hadStamps_) {
      ctx_.Profile.ReadStampTextInto(rel, peekText_);
      if (!peekText_.empty() && !ParseDateTime(peekText_, stamp)) return Ahead::NotACopy;
    }
    if (stamp == kPassOverStamp) return Ahead::NotACopy;
    if (!drive_->LeaveOutLine(rel, localPass, localTime ? &*localTime : nullptr,
                              removableTime ? &*removableTime : nullptr)
             .empty())
      return Ahead::NotACopy;
    bool toRemovable;
    const CopyRecord* record = nullptr;
    // An update without a record sets the replaced copy aside first, in its turn.
    switch (Judge(rel, stamp, StampTextHash(peekText_), c, &record)) {
      case Decision::CopyToRemovable:
        toRemovable = true;
        break;
      case Decision::UpdateRemovable:
        if (!record) return Ahead::NotACopy;
        toRemovable = true;
        break;
      case Decision::CopyToLocal:
        toRemovable = false;
        break;
      case Decision::UpdateLocal:
        if (!record) return Ahead::NotACopy;
        toRemovable = false;
        break;
      default:
        return Ahead::NotACopy;
    }
    // The first copy into a folder that is not there makes it, in its turn.
    const size_t slash = rel.rfind(kSep);
    if (slash != std::string::npos &&
        knownFolders_[toRemovable].count(rel.substr(0, slash + 1)) == 0)
      return Ahead::FolderMissing;
    ahead_->Offer(turn, rel, toRemovable ? Towards::Removable : Towards::Local);
    return Ahead::Offered;
  }

  // The folders of rel (on the removable side or the local one) are there.
  void KnowFolderOf(const std::string& rel, bool removableSide) {
    if (!ahead_) return;
    std::unordered_set<std::string>& known = knownFolders_[removableSide];
    for (size_t p = rel.rfind(kSep); p != std::string::npos && p > 0; p = rel.rfind(kSep, p - 1)) {
      if (!known.insert(rel.substr(0, p + 1)).second) break;  // and so are its parents
    }
  }

  // Puts the copy of rel made ahead for this turn in place. False when there is none,
  // or when its target, as the copy found it, is not what the decision saw, or when it
  // cannot be placed (the source or the target changed since, a folder moved): the file
  // then takes the usual way, with its fresh look at the target. Placing checks that the
  // target is still the file the copy found, so it stands in for that fresh look.
  bool PlacedAhead(bool toRemovable, const std::string& rel, const Copies& copies) {
    if (!ahead_) return false;
    aheadActive_ = true;  // a run that copies: the next copies are looked for
    CopyAhead::Taken taken = ahead_->Take(turn_, toRemovable ? Towards::Removable : Towards::Local);
    if (taken.failed) {
      // The copy made now meets the error again; the copies after it go first, so that
      // it meets the trees as a run that copies one file after the other.
      ForgetAhead();
      return false;
    }
    if (!taken.copy || taken.copy->targetLastWrite != (toRemovable ? copies.removable : copies.local))
      return false;
    bool& checked = toRemovable ? removableRootChecked_ : localRootChecked_;
    const FolderPin& to = toRemovable ? *removablePin_ : *localPin_;
    if (!std::exchange(checked, false) && !ctx_.FileSys.StillPinned(to)) return false;
    return ctx_.FileSys.PlacePreparedCopy(*taken.copy, to, rel);
  }

  // The copy of rel to the other side, made now. Raises as DriveRules::Transfer; returns
  // as it does.
  bool CopyInTurn(const std::string& rel, bool toRemovable) {
    const FolderPin& from = toRemovable ? *localPin_ : *removablePin_;
    const FolderPin& to = toRemovable ? *removablePin_ : *localPin_;
    const Towards towards = toRemovable ? Towards::Removable : Towards::Local;
    if (ahead_) aheadActive_ = true;
    return MakingRoom([&] { return drive_->Transfer(rel, from, to, towards); });
  }

  // Runs act; when it fails for want of space while copies made ahead hold some, they
  // are thrown away and act runs once more. Raises as act.
  template <class F>
  std::invoke_result_t<F&> MakingRoom(F&& act) {
    try {
      return act();
    } catch (const LinkOnTheWay&) {
      throw;
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrDiskFull || !ahead_ || !ForgetAhead()) throw;
    }
    return act();
  }

  // Throws away every copy made ahead and looks for them again from the next turn on.
  // True when there was one.
  bool ForgetAhead() {
    planned_ = turn_ + 1;
    return ahead_->DiscardAll();
  }

  // Both copies changed, or both are new: the user picks the side that wins.
  Step AskWhichWins(const std::string& rel, const char* firstPart, Copies& copies) {
    const std::string text = WhichWinsQuestion(firstPart, rel, *copies.local, *copies.removable);
    const Question kind = firstPart == kFirstPartBothNew ? Question::BothNew : Question::BothChanged;
    switch (AskAboutFile(kind, text, 0)) {
      case MsgResult::Yes:
        return CopyToRemovable(rel, kLineUpdateRemovable, copies, true);
      case MsgResult::No:
        return CopyToLocal(rel, kLineUpdateLocal, copies, true);
      default:
        return RunEnd::Cancelled;
    }
  }

  // defaultButton: what Enter answers; kDefaultNo where Yes deletes or goes on towards
  // deletions.
  MsgResult Ask(const std::string& text, int defaultButton = 0) {
    Asking();
    return ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information, MsgButtons::YesNoCancel,
                                  defaultButton);
  }

  void Asking() {
    localRootChecked_ = removableRootChecked_ = false;  // a question takes its time
    stampsFresh_ = false;
    ++tally_.Questions;
  }

  // The per-file questions; the user may answer the rest of a kind at once.
  enum class Question { LocalDeletion, RemovableDeletion, BothChanged, BothNew };

  MsgResult AskAboutFile(Question kind, const std::string& text, int defaultButton) {
    std::optional<MsgResult>& rest = restAnswers_[static_cast<int>(kind)];
    if (rest) return *rest;
    Asking();
    bool applyToRest = false;
    const MsgResult answer = ctx_.Prompt.AskAboutFile(text, kAppTitle, MsgIcon::Information,
                                                      MsgButtons::YesNoCancel, defaultButton,
                                                      applyToRest);
    if (applyToRest && (answer == MsgResult::Yes || answer == MsgResult::No)) rest = answer;
    return answer;
  }

  // A dry run's line that a real run would ask about: marked, and counted.
  void MarkQuestion() {
    ++tally_.Questions;
    if (!ctx_.WriteSummary) return;
    ctx_.Log.PrefixText(kQuestionMark);
    ctx_.Log.Repaint();
  }

  // The times and the presence of the removable copy come from the two listings, which
  // read every file's time in one pass relative to its open folder: a second lookup of
  // each full path on both sides would double the cost of a run over a large tree.
  Step LocalFile(size_t index) {
    localRootChecked_ = removableRootChecked_ = false;
    ++tally_.FilesLookedAt;
    const std::string& rel = localList_.Items()[index];
    if (!renamed_.empty() && renamed_.count(rel)) return std::nullopt;
    if (InUnreadFolder(removableList_, rel)) return std::nullopt;
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = LocalStamp(index); })) return s;
    const int64_t removableIndex = removableList_.IndexOfExact(rel, localList_.KeyHashAt(index));
    const bool present = removableIndex >= 0;
    if (!present) {
      if (Step s = CheckRootOf(false)) return s;
    }

    if (stamp == kPassOverStamp) return std::nullopt;
    Copies copies{localList_.LastWriteAt(index), std::nullopt, localList_.StateAt(index),
                  std::nullopt};
    if (present) {
      copies.removable = removableList_.LastWriteAt(static_cast<size_t>(removableIndex));
      copies.removableState = removableList_.StateAt(static_cast<size_t>(removableIndex));
    }
    // A name the drive cannot hold, a date no stamp can settle: left out with a line.
    if (drive_->LeavesOut(rel, true, &*copies.local, present ? &*copies.removable : nullptr))
      return std::nullopt;
    // The other side holds the name in another case: stamps ignore case but this file
    // system does not, so acting on either spelling could copy a twin and then delete
    // the other copy as "deleted since the stamp". Leave both alone and say so.
    if (!present && removableList_.Contains(rel, localList_.KeyHashAt(index))) {
      Line(rel, kLineCaseTwin);
      return std::nullopt;
    }
    return Decided(rel, stamp, copies);
  }

  // The removable copy has gone since the stamp: the local copy goes only when the user
  // says so.
  Step OfferLocalDeletion(const std::string& rel, Copies& copies) {
    Line(rel, kLineDelete);
    if (checkOnly_) {
      MarkQuestion();
      return std::nullopt;
    }
    const std::string text = LocalDeletionQuestion(rel);
    switch (AskAboutFile(Question::LocalDeletion, text, kDefaultNo)) {
      case MsgResult::Yes:
        return RemoveFile(true, rel, copies);
      case MsgResult::No:
        MarkSkipped();
        return std::nullopt;
      default:
        return RunEnd::Cancelled;
    }
  }

  // A declined deletion: the pane's first line is that file's decision line.
  void MarkSkipped() {
    ctx_.Log.PrefixText(kSkipMark);
    ctx_.Log.Repaint();
  }

  // The local copy has gone since the stamp, but the drive's copy was changed after it
  // (on another machine): deleting it would lose that edit. Yes deletes it, No copies it
  // back to the local side.
  Step OfferRemovableDeletion(const std::string& rel, Copies& copies) {
    Line(rel, kLineDeleteRemovable);
    if (checkOnly_) {
      MarkQuestion();
      return std::nullopt;
    }
    const std::string text = RemovableDeletionQuestion(rel, *copies.removable);
    switch (AskAboutFile(Question::RemovableDeletion, text, kDefaultNo)) {
      case MsgResult::Yes:
        return RemoveFile(false, rel, copies);
      case MsgResult::No:
        MarkSkipped();
        return CopyToLocal(rel, kLineCopyToLocal, copies);
      default:
        return RunEnd::Cancelled;
    }
  }

  // The one way a run removes a file of either side. recheck: false when the caller has
  // just read the copy's time again. The stamp goes with the file's last copy.
  Step RemoveFile(bool local, const std::string& rel, Copies& copies, bool recheck = true) {
    if (recheck) {
      bool go = false;
      if (Step s = Recheck(local, rel, copies, go); s || !go) return s;
    }
    bool link = false;
    FileStep file{rel, FileAct::Delete, local};
    if (Step s = Attempt([&] { Remove(local ? *localPin_ : *removablePin_, rel); }, &link, &file))
      return s;
    if (file.leftOut) return std::nullopt;  // the file and its stamp stay for the next run
    if (link) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    if (!local) removableChanged_ = true;
    ++(local ? tally_.DeletedLocal : tally_.DeletedRemovable);
    droppedStamps_.push_back(rel);
    ++stampsDropped_;
    return std::nullopt;
  }

  // Both copies of a dropped stamp's file are gone, so that a later new file of the name
  // is not taken for one deleted on the other side. The stamps go in one rewrite at most
  // every second and when the run ends: a run killed halfway leaves few of them behind,
  // and thousands of deletions do not rewrite a 100,000-key profile thousands of times.
  // After a failed rewrite they stay pending, and the run's end tries once more.
  Step DropStampsWhenDue() {
    if (droppedStamps_.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (lastDrop_ && now - *lastDrop_ < kDropInterval) return std::nullopt;
    lastDrop_ = now;
    stampsFresh_ = false;
    try {
      MakingRoom([&] { ctx_.Profile.DeleteProfileValues(kStampSection, droppedStamps_); });
      droppedStamps_.clear();
      return std::nullopt;
    } catch (const ErrorValue& e) {
      dropReported_ = true;  // reported here, not once more when the run ends
      return Fail(e);
    }
  }

  Step RemovableFile(size_t index) {
    localRootChecked_ = removableRootChecked_ = false;
    const std::string& rel = removableList_.Items()[index];
    if (!renamed_.empty() && renamed_.count(rel)) return std::nullopt;
    // A path of the local list was settled in the local pass, whether its local copy is
    // still there or is a case twin (logged there); asking the list first spares the
    // presence test on the disk for every file that both trees hold.
    if (localList_.Contains(rel, removableList_.KeyHashAt(index))) return std::nullopt;
    ++tally_.FilesLookedAt;
    if (InUnreadFolder(localList_, rel) || decidedInTheWay_.count(rel)) return std::nullopt;
    try {
      const bool present = localPin_ ? ctx_.FileSys.FindOrdinaryFileBeneath(*localPin_, rel, nullptr)
                                     : ctx_.FileSys.FindOrdinaryFile(local_ + rel, nullptr);
      if (present) return std::nullopt;
    } catch (const LinkOnTheWay&) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    if (Step s = CheckRootOf(true)) return s;
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = ReadStamp(rel); })) return s;
    if (stamp == kPassOverStamp) return std::nullopt;
    const int64_t removableWrite = removableList_.LastWriteAt(index);
    if (drive_->LeavesOut(rel, false, nullptr, &removableWrite)) return std::nullopt;
    return Decided(rel, stamp,
                   Copies{std::nullopt, removableWrite, std::nullopt, removableList_.StateAt(index)});
  }

  EngineContext& ctx_;
  const std::string local_;
  std::string removable_;  // moves when the paired drive is found at a new place
  const bool checkOnly_;
  RunTally ownTally_;                  // where the run counts when nobody reads the count
  RunTally& tally_;                    // what the run did so far
  FileList localList_, removableList_;
  std::optional<RunListings> listings_;      // while the trees are listed
  std::optional<FolderPin> localPin_, removablePin_;  // set once the root was there
  std::optional<Removal> removal_;     // made when the run starts
  std::optional<DriveRules> drive_;    // made once the removable root is listed
  std::optional<CopyAhead> ahead_;     // after the pins: it copies beneath them
  std::optional<RunRecords> records_;  // made once both trees are listed
  std::vector<PlannedRename> renames_;     // planned before the guard ...
  std::unordered_set<std::string> renamedFrom_;  // ... their old paths: no loss
  std::unordered_set<std::string> renamed_;  // old and new paths of renames made
  size_t turn_ = 0;                    // the file in hand: its place in the two passes
  size_t planned_ = 0;                 // the next turn to look at for a copy ahead
  bool aheadActive_ = false;           // the run copies: look for copies ahead
  bool foldersKnown_ = false;          // knownFolders_ hold the listed trees' folders
  std::unordered_set<std::string> knownFolders_[2];  // there locally [0], on the drive [1]
  std::string peekText_;               // OfferAhead's stamp buffer
  bool targetLocal_ = false;           // the current target during the passes ...
  std::string targetRel_;              // ... and its path below that root
  std::vector<std::string> droppedStamps_;  // removed by DropStampsWhenDue and at the end
  bool dropReported_ = false;          // a failed removal of them was reported
  std::optional<std::chrono::steady_clock::time_point> lastDrop_;
  bool localListed_ = false, removableListed_ = false;  // the root was there to list
  bool localRootMissing_ = false, removableRootMissing_ = false;  // left for MakeMissingRoot
  bool hadStamps_ = false;             // the profile held file stamps when the passes began
  size_t stampsSeen_ = 0;              // stamps the passes read (not empty)
  size_t stampsAdded_ = 0;             // first stamps written for files that had none
  size_t stampsDropped_ = 0;           // stamps of deleted files given to droppedStamps_
  DateTime stampOfFile_ = 0.0;         // the stamp of the file in hand ...
  uint64_t stampHashOfFile_ = 0;       // ... and the hash of its text
  uint64_t lastStampHash_ = 0;         // of the text StampOf read last
  std::string stampText_;              // ReadStamp's buffer, reused from file to file
  std::vector<std::string> stampBatch_;  // LocalStamp's: the stamps of local files ...
  size_t stampsFrom_ = 0;              // ... from this index on ...
  bool stampsFresh_ = false;           // ... read since the run's last act
  bool removableChanged_ = false;      // set after a change there: flush the drive
  int decisions_ = 0;                  // decisions of the file in hand
  bool redo_ = false;                  // its copy changed: decide it again
  bool stopped_ = false;               // the user stopped the run between two files
  int64_t start_ = 0;                  // unix seconds when the run began
  size_t pairFiles_ = 0;               // files of the pair, once both trees are listed
  bool copyIsNew_ = false;             // the copy in hand is one of a new file
  std::optional<MsgResult> restAnswers_[4];  // a per-file question's answer for the rest
  bool driveFull_ = false;             // a copy found the drive full: no more copies
  std::unordered_set<std::string> decidedInTheWay_;  // files decided as in a folder's way
  bool localRootChecked_ = false, removableRootChecked_ = false;  // StillPinned just now
};

}  // namespace

RunEnd SyncFolders(EngineContext& ctx, const SyncInputs& inputs) {
  const std::string problem = RootProblem(ctx.FileSys, inputs);
  if (!problem.empty()) {
    ctx.Prompt.MessageBox(problem, kAppTitle, MsgIcon::Critical, MsgButtons::Ok, 0);
    return RunEnd::Refused;
  }
  return Run(ctx, inputs).Execute();
}

}  // namespace tess
