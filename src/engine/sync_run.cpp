#include "engine/sync_run.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ahead_plan.h"
#include "engine/cipher_drive.h"
#include "engine/drive_check.h"
#include "engine/drive_full.h"
#include "engine/drive_rules.h"
#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "engine/judge.h"
#include "engine/left_out.h"
#include "engine/loss_guard.h"
#include "engine/pair_facts.h"
#include "engine/pair_listing.h"
#include "engine/removal.h"
#include "engine/report.h"
#include "engine/root_paths.h"
#include "engine/run_questions.h"
#include "engine/run_records.h"
#include "engine/run_renames.h"
#include "engine/run_roots.h"
#include "engine/run_summary.h"
#include "engine/run_texts.h"
#include "engine/stamp_book.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

std::string RunLockPathFor(const std::string& programFolder, const std::string& profileName) {
  return programFolder + std::string(kSepStr) + "." + profileName + ".ini.lock";
}

namespace {

// A file that keeps changing between its decision and the act is left for the next run
// after this many decisions.
constexpr int kMaxDecisions = 4;

using Question = RunQuestions::Kind;

// The run: lists both trees, then takes each file in turn through Judge and acts on the
// verdict. What it owns beneath (roots, stamps, questions, renames, the copies ahead,
// the count of the deletion guard) returns values and raises; only the run acts.
class Run {
 public:
  Run(EngineContext& ctx, const SyncInputs& in)
      : ctx_(ctx),
        checkOnly_(in.CheckOnly),
        tally_(ctx.Tally ? *ctx.Tally : ownTally_),
        roots_(ctx.FileSys, WithSep(in.LocalRoot), WithSep(in.RemovableRoot)),
        stamps_(ctx.Profile),
        questions_(ctx, tally_) {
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
    if (state_.stopped && end == RunEnd::Cancelled) {
      ctx_.Log.PrefixText(kStopped + FormatDateTime(ctx_.Time->Now()) + kCrLf);
      ctx_.Log.Repaint();
    }
    return end;
  }

 private:
  using Step = std::optional<RunEnd>;  // empty: go on; otherwise how the run ends

  const std::string& Local() { return roots_.Path(true); }
  const std::string& Removable() { return roots_.Path(false); }
  const FolderPin& PinOf(bool local) const { return roots_.PinOf(local); }

  RunEnd Body() {
    const int64_t start = state_.start = UnixFromDate(ctx_.Time->Now());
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
      if (std::optional<RunEnd> end = driveCheck.BeforeListing(roots_.Path(false))) return *end;
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    // The cipher's key is derived while the trees are listed.
    if (ctx_.Cipher && !ctx_.CryptKey.empty()) ctx_.Cipher->PrepareDrive(ctx_.FileSys, Removable());
    // The records are read while the trees are listed; nothing else of the run's uses
    // the file system's records file.
    std::future<RunRecords> records = std::async(
        std::launch::async, [this, path = CopyRecordsPathFor(ctx_.Profile.ProfilePath()),
                             local = Local(), removable = Removable()] {
          return RunRecords(ctx_.FileSys, path, local, removable);
        });
    try {
      const PairLists lists{localList_, removableList_};
      if (Step s = ListPair(ctx_, roots_, checkOnly_, lists, driveCheck, tally_,
                            state_.removableChanged))
        return *s;
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    drive_.emplace(ctx_, Removable(), start, Local());
    drive_->NoteLocalFolders(localList_);
    try {
      OpenCipherDrive(ctx_, Removable(), removableList_.Count() == 0, checkOnly_);
    } catch (const ErrorValue& e) {
      return Fail(e);
    }
    records_.emplace(records.get());
    if (const std::string shift = records_->FindShift(removableList_); !shift.empty())
      AddLogLine(ctx_.Log, shift);
    facts_.emplace(localList_, removableList_, &*drive_, &*records_);
    // The cipher component copies by path, one file at a time.
    if (!checkOnly_ && ctx_.CryptKey.empty() && roots_.BothPinned()) {
      if (const int threads = CopyThreadsFor(ctx_); threads > 1)
        ahead_.emplace(ctx_.FileSys, ctx_.Profile, roots_, threads, localList_, removableList_,
                       *facts_, stamps_, renames_);
    }
    SetTarget(false, "");
    state_.pairFiles = FilesOfPair();
    if (Step s = GuardBigDeletions()) return *s;
    if (Step s = CarryOutRenames()) return *s;
    for (size_t i = 0; i < localList_.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::LocalPass, localList_.Items()[i])) return *s;
      if (ahead_) ahead_->TurnOf(i);
      if (Step s = LocalFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    for (size_t i = 0; i < removableList_.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::RemovablePass, removableList_.Items()[i])) return *s;
      if (ahead_) ahead_->TurnOf(localList_.Count() + i);
      if (Step s = RemovableFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    if (state_.driveFull) {
      OfferToEmptyDriveTrash(ctx_, Removable());
      return RunEnd::Failed;
    }
    if (!checkOnly_) {
      stamps_.CollectStale(localList_, removableList_);
      records_->Compact(localList_, removableList_, stamps_.DroppedCount() + stamps_.PendingCount());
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
      state_.stopped = true;
      return RunEnd::Cancelled;
    }
    const size_t slash = rel.rfind(kSep);
    progress->Report(phase, tally_.FilesLookedAt, state_.pairFiles,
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
    RunSummaryFacts facts{end,
                          checkOnly_,
                          state_.stopped,
                          UnixFromDate(ctx_.Time->Now()) - state_.start,
                          state_.pairFiles,
                          tally_.TrashFolders};
    std::string text;
    for (const std::string& line : RunSummaryLines(tally_, facts)) text += line + kCrLf;
    ctx_.Log.PrefixText(text);
    ctx_.Log.Repaint();
  }

  // Drops the stamps of files whose last copy the run deleted and flushes the removable
  // drive, however the run ended. A failure here is reported (once) and keeps a run that
  // had completed from showing its completion line.
  RunEnd Settle(RunEnd end, bool report) {
    ahead_.reset();  // copies not taken go before the drive is flushed
    if (stamps_.HasPending()) {
      try {
        stamps_.DropNow();
      } catch (const ErrorValue& e) {
        if (report && !state_.dropReported)
          ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    if (std::exchange(state_.removableChanged, false)) {
      try {
        ctx_.FileSys.SyncFileSystem(Removable());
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
    hand_.targetLocal = local;
    hand_.targetRel = rel;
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
            e.Number() == kErrPathFileAccess && roots_.StillThere()) {
          if (Step s = ClearFolderInTheWay(*file, wayCleared)) return s;
          if (wayCleared) continue;
        }
        if (file && BelongsToOneFile(e) && roots_.StillThere()) {
          file->leftOut = true;
          ++tally_.LeftOut;
          AddLogLine(ctx_.Log, LeftOutLine(file->rel, file->act, FailureOnLocalSide(*file, e), e));
          return std::nullopt;
        }
        if (e.Number() != kErrPathNotFound || checkOnly_ || !roots_.StillThere())
          return Fail(e, file);
        if (file && file->act == FileAct::Copy && !wayCleared) {
          bool inTheWay = false;
          if (Step s = ClearFileInTheWay(*file, inTheWay, wayCleared)) return s;
          if (wayCleared) continue;
          if (inTheWay) return std::nullopt;  // left out with its line
        }
        const std::optional<FolderPin>& pin = roots_.Pin(hand_.targetLocal);
        if (!pin || !MakeFolderPath(ctx_, *pin, hand_.targetRel)) return RunEnd::FolderNotCreated;
        if (!hand_.targetLocal) state_.removableChanged = true;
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
        cleared = !ctx_.FileSys.FindOrdinaryFileBeneath(PinOf(!toRemovable), blocker, nullptr);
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
  // within the decision of the file in hand, which goes on after it as it was.
  Step DecideInTheWay(const FileList& target, size_t index, bool toRemovable) {
    const std::string rel = target.Items()[index];
    if (!state_.decidedInTheWay.insert(rel).second) return std::nullopt;
    Copies copies;
    (toRemovable ? copies.removable : copies.local) = target.LastWriteAt(index);
    (toRemovable ? copies.removableState : copies.localState) = target.StateAt(index);
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = stamps_.Read(rel); })) return s;
    const InHand saved = hand_;
    hand_.decisions = 1;
    hand_.stamp = stamp;
    hand_.stampHash = stamps_.LastHash();
    FileFacts facts = facts_->Fresh(rel, stamp, hand_.stampHash, copies);
    Step s = Act(rel, facts);
    hand_ = saved;
    return s;
  }

  // A copy to the drive whose name is taken there by a folder (a folder replaced by a
  // file on the local side): the folder's listed files are decided first as ones deleted
  // locally, then the folders they leave empty are removed (never one that holds
  // anything). cleared when the folder went.
  Step ClearFolderInTheWay(const FileStep& file, bool& cleared) {
    if (!file.fromLocal || !roots_.Pin(false) ||
        !ctx_.FileSys.FolderExists(PinOf(false).Path() + file.rel))
      return std::nullopt;
    const std::string folder = file.rel + std::string(kSepStr);
    state_.decidedInTheWay.insert(file.rel);  // never decided as in the way of its own files
    std::vector<std::string> emptied{file.rel};
    for (size_t i = 0; i < removableList_.Count(); ++i) {
      const std::string& rel = removableList_.Items()[i];
      if (!rel.starts_with(folder)) continue;
      if (Step s = DecideInTheWay(removableList_, i, true)) return s;
      for (size_t p = rel.rfind(kSep); p != std::string::npos && p > folder.size();
           p = rel.rfind(kSep, p - 1))
        emptied.push_back(rel.substr(0, p));
    }
    if (RemoveEmptiedFolders(ctx_.FileSys, PinOf(false), emptied)) state_.removableChanged = true;
    cleared = !ctx_.FileSys.FolderExists(PinOf(false).Path() + file.rel);
    return std::nullopt;
  }

  // A copy to the drive that found it full: reported once, and from then on the run
  // copies nothing more but still makes the deletions that need no question (see Act).
  bool FullDriveMet(const FileStep& file, const ErrorValue& e) {
    if (state_.driveFull || file.act != FileAct::Copy || !file.fromLocal ||
        e.Number() != kErrDiskFull || !roots_.StillThere())
      return false;
    Fail(e, &file);
    AddLogLine(ctx_.Log, kLineDriveFull);
    state_.driveFull = true;
    return true;
  }

  // After a presence test found no copy on a side: ends the run with a report when that
  // side's root has gone.
  Step CheckRootOf(bool local) {
    if (!roots_.CheckNow(local)) return FailVanished();
    return std::nullopt;
  }

  // Before the first change: when the passes would delete most of a side's stamped files
  // (loss_guard.h), ask once per side; a dry run logs the count instead, also after a
  // root was made on its own question. Runs that cannot lose that many (no stamps, few
  // files missing on a side) read nothing here.
  Step GuardBigDeletions() {
    stamps_.BeginPasses();
    if (!stamps_.HadStamps()) return std::nullopt;
    const OneSided sided = FilesOnOneSide(localList_, removableList_);
    // A rename leaves a file on each side that the other lacks, and loses neither.
    if (!sided.localOnly.empty() && !sided.removableOnly.empty())
      renames_.Plan(ctx_.Profile, ctx_.FileSys, roots_, *records_, localList_, removableList_,
                    sided.localOnly, sided.removableOnly);
    for (const bool sideIsLocal : {false, true}) {
      const size_t oneSided = (sideIsLocal ? sided.localOnly : sided.removableOnly).size();
      if (oneSided - renames_.planned.size() <= kBigDeletionFloor) continue;
      const Loss loss =
          CountLoss(ctx_.Profile, *facts_, localList_, removableList_, sideIsLocal, renames_.from);
      if (!IsBigLoss(loss)) continue;
      const std::string& emptyRoot = sideIsLocal ? Removable() : Local();
      if (checkOnly_) {
        AddLogLine(ctx_.Log, BigLossLine(emptyRoot, sideIsLocal, loss.stamped, loss.deleted));
        continue;
      }
      if (Ask(BigLossQuestion(emptyRoot, sideIsLocal, loss.stamped, loss.deleted), kDefaultNo) !=
          MsgResult::Yes)
        return RunEnd::Cancelled;
    }
    return std::nullopt;
  }

  // Before the passes: each planned rename made (a dry run only says so), its new path
  // recorded and stamped, its old one's stamp dropped; the passes leave both paths
  // alone. A rename that cannot be made leaves them to the passes, which copy and delete.
  Step CarryOutRenames() {
    for (const PlannedRename& r : renames_.planned) {
      // A name the drive cannot hold is never given to a file there (fusefat loses the
      // file it was to rename): the passes leave the new one out with its line.
      if (r.onRemovable && !drive_->LeaveOutLine(r.to, true, nullptr, nullptr).empty()) continue;
      FileState moved;
      if (!checkOnly_ &&
          !CarryOutRename(ctx_.FileSys, PinOf(r.onRemovable), PinOf(!r.onRemovable), r, moved))
        continue;
      AddLogLine(ctx_.Log, RenameLine(r));
      renames_.done.insert(r.from);
      renames_.done.insert(r.to);
      ++tally_.Renamed;
      if (checkOnly_) continue;
      if (r.onRemovable) state_.removableChanged = true;
      const std::string stamp = StampBook::Now(*ctx_.Time);
      records_->Put(r.to, stamp, r.onRemovable ? r.toState : moved, r.onRemovable ? moved : r.toState);
      if (Step s = Attempt([&] { MakingRoom([&] { stamps_.Write(r.to, stamp); }); })) return s;
      stamps_.CountFirst();
      stamps_.CountSeen();  // the old path's, which no pass reads
      stamps_.Drop(r.from);
    }
    return std::nullopt;
  }

  void Line(const std::string& rel, const char* action) { AddLogLine(ctx_.Log, rel + action); }

  // ---- the two passes ----

  // The times and the presence of the removable copy come from the two listings, which
  // read every file's time in one pass relative to its open folder: a second lookup of
  // each full path on both sides would double the cost of a run over a large tree.
  Step LocalFile(size_t index) {
    roots_.ForgetChecks();
    ++tally_.FilesLookedAt;
    const std::string& rel = localList_.Items()[index];
    if (renames_.Settled(rel) || InUnreadFolder(removableList_, rel)) return std::nullopt;
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = stamps_.ReadListed(localList_, index); })) return s;
    const uint64_t stampHash = stamps_.LastHash();
    FileFacts facts = facts_->Listed(true, index, stamp, stampHash);
    if (!facts.copies.removable) {
      if (Step s = CheckRootOf(false)) return s;
    }
    return Decided(rel, std::move(facts), stampHash);
  }

  Step RemovableFile(size_t index) {
    roots_.ForgetChecks();
    const std::string& rel = removableList_.Items()[index];
    if (renames_.Settled(rel)) return std::nullopt;
    // A path of the local list was settled in the local pass, whether its local copy is
    // still there or is a case twin (logged there); asking the list first spares the
    // presence test on the disk for every file that both trees hold.
    if (localList_.Contains(rel, removableList_.KeyHashAt(index))) return std::nullopt;
    ++tally_.FilesLookedAt;
    if (InUnreadFolder(localList_, rel) || state_.decidedInTheWay.count(rel)) return std::nullopt;
    // A dry run over a local root that is not there takes it as an empty tree.
    if (roots_.Pin(true)) {
      try {
        if (ctx_.FileSys.FindOrdinaryFileBeneath(PinOf(true), rel, nullptr)) return std::nullopt;
      } catch (const LinkOnTheWay&) {
        Line(rel, kLineThroughLink);
        return std::nullopt;
      }
    }
    if (Step s = CheckRootOf(true)) return s;
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = stamps_.Read(rel); })) return s;
    const uint64_t stampHash = stamps_.LastHash();
    return Decided(rel, facts_->Listed(false, index, stamp, stampHash), stampHash);
  }

  // Drops the stamps of deleted files when a drop is due (stamp_book.h). After a failed
  // rewrite they stay pending, and the run's end tries once more.
  Step DropStampsWhenDue() {
    if (!stamps_.DropDue()) return std::nullopt;
    try {
      MakingRoom([&] { stamps_.DropNow(); });
      return std::nullopt;
    } catch (const ErrorValue& e) {
      state_.dropReported = true;  // reported here, not once more when the run ends
      return Fail(e);
    }
  }

  // ---- deciding and acting ----

  // Judges one file and acts on the verdict. The copy that an act would replace or
  // remove has its state read again first; when it changed since the listing (an edit
  // during the run, or while a question waited), the file is judged again with the fresh
  // state, which may lie in the future as well.
  Step Decided(const std::string& rel, FileFacts facts, uint64_t stampHash) {
    hand_.stamp = facts.stamp;
    hand_.stampHash = stampHash;
    for (hand_.decisions = 1;; ++hand_.decisions) {
      hand_.redo = false;
      if (hand_.decisions > 1) facts = facts_->Fresh(rel, facts.stamp, stampHash, facts.copies);
      Step s = Act(rel, facts);
      if (s || !hand_.redo) return s;
    }
  }

  Step Act(const std::string& rel, FileFacts& facts) {
    const Verdict verdict = Judge(rel, facts);
    if (verdict.kind == Verdict::Kind::PassedOver) return std::nullopt;
    if (verdict.kind == Verdict::Kind::LeftOut) {
      if (verdict.driveRule)
        drive_->LeftOutWith(verdict.line);
      else
        AddLogLine(ctx_.Log, verdict.line);
      return std::nullopt;
    }
    const Decision decision = verdict.decision;
    Copies& copies = facts.copies;
    if (state_.driveFull && decision != Decision::Nothing && decision != Decision::DeleteRemovable) {
      ++tally_.LeftOut;  // after the one message of the full drive
      return std::nullopt;
    }
    if (decision != Decision::Nothing) stamps_.Changed();
    // Without a record to prove the copy that an update replaces unchanged, the stamp
    // rule decided: the replaced copy goes to the Trash, in case the clock hid an edit.
    const bool keepReplaced = !verdict.byRecord;
    switch (decision) {
      case Decision::Nothing:
        if (verdict.byRecord && copies.removableState && !checkOnly_ &&
            records_->OnlyShifted(*facts.record, *copies.removableState))
          records_->Put(rel, ctx_.Profile.ReadStampText(rel), facts.record->local,
                        *copies.removableState);
        return std::nullopt;
      case Decision::OfferLocalDeletion: {
        // The drive's copy is looked for once more: it may be back, or its path may
        // pass a link that the listing did not enter (then nothing is offered).
        bool go = false;
        if (Step s = Recheck(false, rel, copies, go); s || !go) return s;
        return OfferLocalDeletion(rel, copies);
      }
      case Decision::BothChanged:
      case Decision::BothNew: {
        const bool bothNew = decision == Decision::BothNew;
        if (SameBytes(rel, copies)) return RecordSame(rel, copies);
        if (checkOnly_) {
          Line(rel, bothNew ? kLineBothNew : kLineBothChanged);
          questions_.MarkQuestion();
          return std::nullopt;
        }
        return AskWhichWins(rel, bothNew, copies);
      }
      case Decision::UpdateRemovable:
        return CopyTo(true, rel, kLineUpdateRemovable, copies, keepReplaced);
      case Decision::UpdateLocal:
        return CopyTo(false, rel, kLineUpdateLocal, copies, keepReplaced);
      case Decision::CopyToRemovable:
        return CopyTo(true, rel, kLineCopyToRemovable, copies);
      case Decision::CopyToLocal:
        return CopyTo(false, rel, kLineCopyToLocal, copies);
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
    }
    return std::nullopt;
  }

  // True when both copies are there with the same size and the same bytes: whichever
  // side won, the trees would end as they are.
  bool SameBytes(const std::string& rel, const Copies& copies) {
    if (!roots_.BothPinned() || !copies.localState || !copies.removableState ||
        copies.localState->size != copies.removableState->size)
      return false;
    try {
      return ctx_.FileSys.SameContentBeneath(PinOf(true), rel, PinOf(false), rel);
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
    const std::string stamp = StampBook::Now(*ctx_.Time);
    records_->Put(rel, stamp, *copies.localState, *copies.removableState);
    return WriteStampOfHand(rel, stamp);
  }

  // The stamp of the file in hand, written after its record (so that a kill between the
  // two never leaves a new stamp without its record: an old stamp or none with a newer
  // record is no record, and decides as before).
  Step WriteStampOfHand(const std::string& rel, const std::string& stamp) {
    if (Step s = Attempt([&] { MakingRoom([&] { stamps_.Write(rel, stamp); }); })) return s;
    if (hand_.stamp == 0.0) stamps_.CountFirst();
    return std::nullopt;
  }

  // Reads the state of the copy on one side once more, right before the run replaces or
  // removes it. go is set when it is as the decision saw it. Otherwise the copies take
  // the fresh state and the file is to be decided again, or (a link on the way) it is
  // left out with a line. A root whose path no longer leads to the listed folder ends
  // the run. A file that keeps changing is left for the next run with its line.
  Step Recheck(bool local, const std::string& rel, Copies& copies, bool& go) {
    go = false;
    if (!roots_.Pin(local)) {  // a dry run over a root that does not exist
      go = true;
      return std::nullopt;
    }
    if (!roots_.StillThereFor(local)) return FailVanished();
    FileState state;
    bool present = false;
    try {
      present = ctx_.FileSys.StateBeneath(PinOf(local), rel, state);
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
    if (hand_.decisions >= kMaxDecisions) {
      // Another program keeps writing it: as a source that keeps changing under its copy,
      // it waits for the next run, unchanged and without a stamp, and the run goes on.
      drive_->LeftForNextRun(rel, TableError(kErrFileInUse), Towards::Removable);
      return std::nullopt;
    }
    known = now ? std::optional<int64_t>(now->sec) : std::nullopt;
    knownState = now;
    hand_.redo = true;
    return std::nullopt;
  }

  // replacesLoser: the copy replaced is one that the tables cannot prove unchanged (the
  // loser of a which-wins answer, or an update without a record), and goes to the Trash
  // first.
  Step CopyTo(bool toRemovable, const std::string& rel, const char* action, Copies& copies,
              bool replacesLoser = false) {
    hand_.copyIsNew = action == kLineCopyToRemovable || action == kLineCopyToLocal;
    if (!replacesLoser && ahead_ && ahead_->Placed(toRemovable, rel, copies, roots_)) {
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
    return ReplaceLosingCopy(toRemovable, rel, replacesLoser, copies);
  }

  // The one place where a copy is made over the other side's copy (or where it is
  // missing), then stamped. A link met on the way leaves the file out with a line; so
  // does a name the target refuses or a source that kept changing, without a stamp.
  Step ReplaceLosingCopy(bool toRemovable, const std::string& rel, bool replacesLoser,
                         const Copies& copies) {
    SetTarget(!toRemovable, rel);
    const FolderPin& target = PinOf(!toRemovable);
    if (replacesLoser && removal_->SetAside(target, rel)) Line(rel, kLineReplacedForGood);
    bool link = false, copied = false;
    FileStep file{rel, FileAct::Copy, toRemovable};
    const Step s = Attempt([&] { copied = CopyInTurn(rel, toRemovable); }, &link, &file);
    // A copy that did not take the place of the version set aside puts it back.
    if (s || link || !copied)
      removal_->PutBack(target, rel);
    else
      removal_->Kept();
    if (s) return s;
    if (link) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    if (toRemovable) state_.removableChanged = true;
    if (!copied) return std::nullopt;  // left for the next run, with its line: no stamp
    return Stamped(toRemovable, rel, copies);
  }

  void CountCopy(bool toRemovable) {
    if (hand_.copyIsNew)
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
    if (toRemovable) state_.removableChanged = true;
    if (ahead_) ahead_->KnowFolderOf(rel, toRemovable);
    const std::string stamp = StampBook::Now(*ctx_.Time);
    RecordCopy(toRemovable, rel, copies, stamp);
    return WriteStampOfHand(rel, stamp);
  }

  // The record of a copy just made, and its bytes in the tally.
  void RecordCopy(bool toRemovable, const std::string& rel, const Copies& copies,
                  const std::string& stamp) {
    const std::optional<FileState>& source = toRemovable ? copies.localState : copies.removableState;
    FileState target;
    try {
      if (!ctx_.FileSys.StateBeneath(PinOf(!toRemovable), rel, target)) return;
    } catch (const LinkOnTheWay&) {
      return;  // no record: the stamp rule decides next time
    }
    tally_.BytesWritten += target.size;
    if (ctx_.Progress) ctx_.Progress->Written(tally_.BytesWritten);
    if (source)
      records_->Put(rel, stamp, toRemovable ? *source : target, toRemovable ? target : *source);
  }

  // The copy of rel to the other side, made now. Raises as DriveRules::Transfer; returns
  // as it does.
  bool CopyInTurn(const std::string& rel, bool toRemovable) {
    if (ahead_) ahead_->Copying();
    return MakingRoom([&] {
      return drive_->Transfer(rel, PinOf(toRemovable), PinOf(!toRemovable),
                              toRemovable ? Towards::Removable : Towards::Local);
    });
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
      if (e.Number() != kErrDiskFull || !ahead_ || !ahead_->Forget()) throw;
    }
    return act();
  }

  // ---- questions ----

  MsgResult Ask(const std::string& text, int defaultButton) {
    Asking();
    return questions_.Ask(text, defaultButton);
  }

  MsgResult AskAboutFile(Question kind, const std::string& text, int defaultButton) {
    Asking();
    return questions_.AskAboutFile(kind, text, defaultButton);
  }

  // A question takes its time: what was checked or read before it is read again.
  void Asking() {
    roots_.ForgetChecks();
    stamps_.Changed();
  }

  // Both copies changed, or both are new: the user picks the side that wins.
  Step AskWhichWins(const std::string& rel, bool bothNew, Copies& copies) {
    const std::string text = WhichWinsQuestion(bothNew ? kFirstPartBothNew : kFirstPartBothChanged,
                                               rel, *copies.local, *copies.removable);
    switch (AskAboutFile(bothNew ? Question::BothNew : Question::BothChanged, text, 0)) {
      case MsgResult::Yes:
        return CopyTo(true, rel, kLineUpdateRemovable, copies, true);
      case MsgResult::No:
        return CopyTo(false, rel, kLineUpdateLocal, copies, true);
      default:
        return RunEnd::Cancelled;
    }
  }

  // The removable copy has gone since the stamp: the local copy goes only when the user
  // says so.
  Step OfferLocalDeletion(const std::string& rel, Copies& copies) {
    Line(rel, kLineDelete);
    if (checkOnly_) {
      questions_.MarkQuestion();
      return std::nullopt;
    }
    switch (AskAboutFile(Question::LocalDeletion, LocalDeletionQuestion(rel), kDefaultNo)) {
      case MsgResult::Yes:
        return RemoveFile(true, rel, copies);
      case MsgResult::No:
        questions_.MarkSkipped();
        return std::nullopt;
      default:
        return RunEnd::Cancelled;
    }
  }

  // The local copy has gone since the stamp, but the drive's copy was changed after it
  // (on another machine): deleting it would lose that edit. Yes deletes it, No copies it
  // back to the local side.
  Step OfferRemovableDeletion(const std::string& rel, Copies& copies) {
    Line(rel, kLineDeleteRemovable);
    if (checkOnly_) {
      questions_.MarkQuestion();
      return std::nullopt;
    }
    const std::string text = RemovableDeletionQuestion(rel, *copies.removable);
    switch (AskAboutFile(Question::RemovableDeletion, text, kDefaultNo)) {
      case MsgResult::Yes:
        return RemoveFile(false, rel, copies);
      case MsgResult::No:
        questions_.MarkSkipped();
        return CopyTo(false, rel, kLineCopyToLocal, copies);
      default:
        return RunEnd::Cancelled;
    }
  }

  // The one way a run removes a file of either side, through the Trash. recheck: false
  // when the caller has just read the copy's state again. The stamp goes with the file's
  // last copy.
  Step RemoveFile(bool local, const std::string& rel, Copies& copies, bool recheck = true) {
    if (recheck) {
      bool go = false;
      if (Step s = Recheck(local, rel, copies, go); s || !go) return s;
    }
    bool link = false;
    FileStep file{rel, FileAct::Delete, local};
    const auto remove = [&] {
      if (removal_->Delete(PinOf(local), rel)) Line(rel, kLineDeletedForGood);
    };
    if (Step s = Attempt(remove, &link, &file)) return s;
    if (file.leftOut) return std::nullopt;  // the file and its stamp stay for the next run
    if (link) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
    if (!local) state_.removableChanged = true;
    ++(local ? tally_.DeletedLocal : tally_.DeletedRemovable);
    stamps_.Drop(rel);
    return std::nullopt;
  }

  // The file in hand: what its decision keeps while it is dealt with.
  struct InHand {
    DateTime stamp = 0.0;     // its stamp ...
    uint64_t stampHash = 0;   // ... and the hash of the stamp's text
    int decisions = 0;        // decisions made of it
    bool redo = false;        // its copy changed: decide it again
    bool copyIsNew = false;   // the copy in hand is one of a new file
    bool targetLocal = false; // the current target ...
    std::string targetRel;    // ... and its path below that root
  };

  // What the run has come to, beyond its owners.
  struct RunState {
    int64_t start = 0;              // unix seconds when the run began
    size_t pairFiles = 0;           // files of the pair, once both trees are listed
    bool stopped = false;           // the user stopped the run between two files
    bool removableChanged = false;  // set after a change there: flush the drive
    bool driveFull = false;         // a copy found the drive full: no more copies
    bool dropReported = false;      // a failed drop of stamps was reported
    std::unordered_set<std::string> decidedInTheWay;  // files decided as in a folder's way
  };

  EngineContext& ctx_;
  const bool checkOnly_;
  RunTally ownTally_;  // where the run counts when nobody reads the count
  RunTally& tally_;    // what the run did so far
  RunRoots roots_;
  FileList localList_, removableList_;
  StampBook stamps_;
  RunQuestions questions_;
  RunRenames renames_;                 // planned before the guard, made before the passes
  std::optional<Removal> removal_;     // made when the run starts
  std::optional<DriveRules> drive_;    // made once the removable root is listed
  std::optional<RunRecords> records_;  // made once both trees are listed
  std::optional<PairFacts> facts_;     // from then on
  std::optional<AheadPlan> ahead_;     // after the pins: it copies beneath them
  InHand hand_;
  RunState state_;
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
