#include "engine/sync_run.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "engine/cipher_drive.h"
#include "engine/copy_ahead.h"
#include "engine/drive_check.h"
#include "engine/drive_full.h"
#include "engine/file_acts.h"
#include "engine/loss_guard.h"
#include "engine/pair_listing.h"
#include "engine/report.h"
#include "engine/root_paths.h"
#include "engine/run_parts.h"
#include "engine/run_summary.h"
#include "engine/run_texts.h"
#include "engine/tree_listing.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

std::string RunLockPathFor(const std::string& programFolder, const std::string& profileName) {
  return programFolder + std::string(kSepStr) + "." + profileName + ".ini.lock";
}

namespace {

// The run's phases: the drive looked at, both trees listed, the guard's count and the
// renames before the first change, then the two passes, each file through FileActs, and
// what the run did settled however it ended.
class Run {
 public:
  Run(EngineContext& ctx, const SyncInputs& in) : p_(ctx, in), acts_(p_) {}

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
    if (p_.removal) {
      p_.tally.Trashed = p_.removal->Trashed();
      p_.tally.TrashFolders = p_.removal->TrashFolders();
    }
    if (p_.ctx.WriteSummary) WriteSummary(end);
    if (end == RunEnd::Completed) {
      p_.ctx.Log.PrefixText(kCompletion + FormatDateTime(p_.ctx.Time->Now()) + kCrLf);
      p_.ctx.Log.Repaint();
    }
    if (p_.state.stopped && end == RunEnd::Cancelled) {
      p_.ctx.Log.PrefixText(kStopped + FormatDateTime(p_.ctx.Time->Now()) + kCrLf);
      p_.ctx.Log.Repaint();
    }
    return end;
  }

 private:
  const std::string& Local() { return p_.roots.Path(true); }
  const std::string& Removable() { return p_.roots.Path(false); }

  RunEnd Body() {
    const int64_t start = p_.state.start = UnixFromDate(p_.ctx.Time->Now());
    p_.ctx.Log.SetText("");
    try {
      p_.removal.emplace(p_.ctx);
    } catch (const ErrorValue& e) {
      return acts_.Fail(e);
    }
    // The drive is looked at before anything is listed or made: one that is not
    // there must not be created on the bare mount point or the system disk.
    DriveCheck driveCheck(p_.ctx, p_.checkOnly);
    try {
      if (std::optional<RunEnd> end = driveCheck.BeforeListing(p_.roots.Path(false))) return *end;
    } catch (const ErrorValue& e) {
      return acts_.Fail(e);
    }
    // The cipher's key is derived while the trees are listed.
    if (p_.ctx.Cipher && !p_.ctx.CryptKey.empty())
      p_.ctx.Cipher->PrepareDrive(p_.ctx.FileSys, Removable());
    // The records are read while the trees are listed; nothing else of the run's uses
    // the file system's records file.
    std::future<RunRecords> records = std::async(
        std::launch::async, [this, path = CopyRecordsPathFor(p_.ctx.Profile.ProfilePath()),
                             local = Local(), removable = Removable()] {
          return RunRecords(p_.ctx.FileSys, path, local, removable);
        });
    try {
      const PairLists lists{p_.local, p_.removable};
      if (Step s = ListPair(p_.ctx, p_.roots, p_.checkOnly, lists, driveCheck, p_.tally,
                            p_.state.removableChanged))
        return *s;
    } catch (const ErrorValue& e) {
      return acts_.Fail(e);
    }
    p_.drive.emplace(p_.ctx, Removable(), start, Local());
    p_.drive->NoteLocalFolders(p_.local);
    try {
      OpenCipherDrive(p_.ctx, Removable(), p_.removable.Count() == 0, p_.checkOnly);
    } catch (const ErrorValue& e) {
      return acts_.Fail(e);
    }
    p_.records.emplace(records.get());
    if (const std::string shift = p_.records->FindShift(p_.removable); !shift.empty())
      AddLogLine(p_.ctx.Log, shift);
    p_.facts.emplace(p_.local, p_.removable, &*p_.drive, &*p_.records, ListThreadsFor(p_.ctx));
    // The cipher component copies by path, one file at a time.
    if (!p_.checkOnly && p_.ctx.CryptKey.empty() && p_.roots.BothPinned()) {
      if (const int threads = CopyThreadsFor(p_.ctx); threads > 1) {
        p_.ahead.emplace(p_.ctx.FileSys, p_.roots, threads, p_.local, p_.removable, *p_.facts,
                         p_.stamps, p_.renames);
        if (p_.ctx.AwaitCopiesAhead) p_.ahead->AwaitEachCopy();
      }
    }
    acts_.SetTarget(false, "");
    p_.state.pairFiles = FilesOfPair();
    if (Step s = GuardBigDeletions()) return *s;
    // From the first change on, the stamps of new files go to the profile in batches: the
    // records reach their file first, and a kill loses only the stamps of the batch in
    // hand, whose files the next run finds equal and records without a question.
    if (!p_.checkOnly) p_.ctx.Profile.BeginBatch();
    if (Step s = acts_.CarryOutRenames()) return *s;
    for (size_t i = 0; i < p_.local.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::LocalPass, p_.local.PathAt(i))) return *s;
      if (p_.ahead) p_.ahead->TurnOf(i);
      if (Step s = acts_.LocalFile(i)) return *s;
      if (Step s = acts_.DropStampsWhenDue()) return *s;
    }
    for (size_t i = 0; i < p_.removable.Count(); ++i) {
      if (Step s = AtFileBoundary(RunPhase::RemovablePass, p_.removable.PathAt(i))) return *s;
      if (p_.ahead) p_.ahead->TurnOf(p_.local.Count() + i);
      if (Step s = acts_.RemovableFile(i)) return *s;
      if (Step s = acts_.DropStampsWhenDue()) return *s;
    }
    if (p_.state.driveFull) {
      OfferToEmptyDriveTrash(p_.ctx, Removable());
      return RunEnd::Failed;
    }
    if (!p_.checkOnly) {
      p_.stamps.CollectStale(p_.local, p_.removable);
      p_.records->Compact(p_.local, p_.removable,
                          p_.stamps.DroppedCount() + p_.stamps.PendingCount());
    }
    return RunEnd::Completed;
  }

  // Before each file of the two passes: tells the front end how far the run is, and
  // ends the run when the user asked it to stop. Only here, between two files, so that
  // every copy made has its stamp and nothing is left half done.
  Step AtFileBoundary(RunPhase phase, const std::string& rel) {
    RunProgress* progress = p_.ctx.Progress;
    if (!progress) return std::nullopt;
    if (progress->StopRequested()) {
      p_.state.stopped = true;
      return RunEnd::Cancelled;
    }
    progress->Report(phase, p_.tally.FilesLookedAt, p_.state.pairFiles, FolderPartOf(rel));
    return std::nullopt;
  }

  // Each relative path once, whichever side holds it.
  size_t FilesOfPair() const {
    size_t n = p_.local.Count();
    for (size_t i = 0; i < p_.removable.Count(); ++i) n += !p_.facts->LocalHolds(i);
    return n;
  }

  // The summary lines below the line that ends the run (run_summary.h).
  void WriteSummary(RunEnd end) {
    RunSummaryFacts facts{end,
                          p_.checkOnly,
                          p_.state.stopped,
                          UnixFromDate(p_.ctx.Time->Now()) - p_.state.start,
                          p_.state.pairFiles,
                          p_.tally.TrashFolders};
    std::string text;
    for (const std::string& line : RunSummaryLines(p_.tally, facts)) text += line + kCrLf;
    p_.ctx.Log.PrefixText(text);
    p_.ctx.Log.Repaint();
  }

  // Drops the stamps of files whose last copy the run deleted and flushes the removable
  // drive, however the run ended. A failure here is reported (once) and keeps a run that
  // had completed from showing its completion line.
  RunEnd Settle(RunEnd end, bool report) {
    p_.ahead.reset();  // copies not taken go before the drive is flushed
    try {
      p_.ctx.Profile.EndBatch();
      if (std::optional<ErrorValue> lost = std::exchange(p_.state.heldStampsLost, std::nullopt))
        throw *lost;
    } catch (const ErrorValue& e) {
      if (report && end != RunEnd::Failed)
        ReportError(p_.ctx.Events, p_.ctx.Prompt, e, kReportTitle, true);
      if (end == RunEnd::Completed) end = RunEnd::Failed;
    }
    if (p_.stamps.HasPending()) {
      try {
        p_.stamps.DropNow();
      } catch (const ErrorValue& e) {
        if (report && !p_.state.dropReported)
          ReportError(p_.ctx.Events, p_.ctx.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    if (std::exchange(p_.state.removableChanged, false)) {
      try {
        p_.ctx.FileSys.SyncFileSystem(Removable());
      } catch (const ErrorValue& e) {
        // After a reported failure (a pulled drive above all) the flush fails for the
        // same reason: one report is enough.
        if (report && end != RunEnd::Failed)
          ReportError(p_.ctx.Events, p_.ctx.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    return end;
  }

  // Before the first change: when the passes would delete most of a side's stamped files
  // (loss_guard.h), ask once per side; a dry run logs the count instead, also after a
  // root was made on its own question. Runs that cannot lose that many (no stamps, few
  // files missing on a side) read nothing here.
  Step GuardBigDeletions() {
    p_.stamps.BeginPasses();
    if (!p_.stamps.HadStamps()) return std::nullopt;
    const OneSided sided = FilesOnOneSide(p_.local, p_.removable, *p_.facts);
    // A rename leaves a file on each side that the other lacks, and loses neither.
    if (!sided.localOnly.empty() && !sided.removableOnly.empty())
      p_.renames.Plan(p_.ctx.Profile, p_.ctx.FileSys, p_.roots, *p_.records, p_.local, p_.removable,
                    sided.localOnly, sided.removableOnly);
    for (const bool sideIsLocal : {false, true}) {
      const size_t oneSided = (sideIsLocal ? sided.localOnly : sided.removableOnly).size();
      if (oneSided - p_.renames.planned.size() <= kBigDeletionFloor) continue;
      const Loss loss =
          CountLoss(p_.stamps, *p_.facts, p_.local, p_.removable, sideIsLocal, p_.renames.from);
      if (!IsBigLoss(loss)) continue;
      const std::string& emptyRoot = sideIsLocal ? Removable() : Local();
      if (p_.checkOnly) {
        AddLogLine(p_.ctx.Log, BigLossLine(emptyRoot, sideIsLocal, loss.stamped, loss.deleted));
        continue;
      }
      if (acts_.Ask(BigLossQuestion(emptyRoot, sideIsLocal, loss.stamped, loss.deleted), kDefaultNo) !=
          MsgResult::Yes)
        return RunEnd::Cancelled;
    }
    return std::nullopt;
  }

  RunParts p_;
  FileActs acts_;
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
