#include "engine/file_acts.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/file_ops.h"
#include "engine/report.h"
#include "engine/run_texts.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

// A file that keeps changing between its decision and the act is left for the next run
// after this many decisions.
constexpr int kMaxDecisions = 4;

using Question = RunQuestions::Kind;

}  // namespace

void FileActs::Line(const std::string& rel, const char* action) {
  AddLogLine(p_.ctx.Log, rel + action);
}

RunEnd FileActs::Fail(const ErrorValue& e, const FileStep* file) {
  const std::string about = file ? FileNamed(file->rel, FailureOnLocalSide(*file, e)) : "";
  ReportError(p_.ctx.Events, p_.ctx.Prompt, e, kReportTitle, true, about);
  // The pane keeps the failed file's line after the box is closed.
  if (file) {
    ++p_.tally.Failed;
    AddLogLine(p_.ctx.Log, RunFailedLine(file->rel, file->act, e, about));
  }
  return RunEnd::Failed;
}

RunEnd FileActs::FailVanished() {
  return Fail(ErrorValue(kErrPathNotFound, kProductName, DescriptionOf(kErrPathNotFound)));
}

void FileActs::SetTarget(bool local, const std::string& rel) {
  hand_.targetLocal = local;
  hand_.targetRel = rel;
}

template <class F>
Step FileActs::Attempt(F&& step, bool* linkMet, FileStep* file) {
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
      if (file && file->act == FileAct::Copy && !wayCleared && !p_.checkOnly &&
          e.Number() == kErrPathFileAccess && p_.roots.StillThere()) {
        if (Step s = ClearFolderInTheWay(*file, wayCleared)) return s;
        if (wayCleared) continue;
      }
      if (file && BelongsToOneFile(e) && p_.roots.StillThere()) {
        file->leftOut = true;
        ++p_.tally.LeftOut;
        AddLogLine(p_.ctx.Log, LeftOutLine(file->rel, file->act, FailureOnLocalSide(*file, e), e));
        return std::nullopt;
      }
      if (e.Number() != kErrPathNotFound || p_.checkOnly || !p_.roots.StillThere())
        return Fail(e, file);
      if (file && file->act == FileAct::Copy && !wayCleared) {
        bool inTheWay = false;
        if (Step s = ClearFileInTheWay(*file, inTheWay, wayCleared)) return s;
        if (wayCleared) continue;
        if (inTheWay) return std::nullopt;  // left out with its line
      }
      const std::optional<FolderPin>& pin = p_.roots.Pin(hand_.targetLocal);
      if (!pin || !MakeFolderPath(p_.ctx, *pin, hand_.targetRel)) return RunEnd::FolderNotCreated;
      if (!hand_.targetLocal) p_.state.removableChanged = true;
      if (p_.ahead) p_.ahead->FolderMade(hand_.targetRel, !hand_.targetLocal);
    }
  }
}

Step FileActs::ClearFileInTheWay(FileStep& file, bool& inTheWay, bool& cleared) {
  const bool toRemovable = file.fromLocal;
  const FileList& target = toRemovable ? p_.removable : p_.local;
  const std::string rel = file.rel;
  for (size_t p = rel.find(kSep); p != std::string::npos; p = rel.find(kSep, p + 1)) {
    const std::string blocker = rel.substr(0, p);
    const int64_t at = target.IndexOfExact(blocker, FileList::KeyHash(blocker));
    if (at < 0) continue;
    inTheWay = true;
    if (Step s = DecideInTheWay(target, static_cast<size_t>(at), toRemovable)) return s;
    try {
      cleared = !p_.ctx.FileSys.FindOrdinaryFileBeneath(PinOf(!toRemovable), blocker, nullptr);
    } catch (const LinkOnTheWay&) {
    }
    if (!cleared) {
      file.leftOut = true;
      ++p_.tally.LeftOut;
      AddLogLine(p_.ctx.Log, rel + "  " + SideName(!toRemovable) + "に同じ名前のファイル「" + blocker +
                               "」があるため同期しません");
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Step FileActs::DecideInTheWay(const FileList& target, size_t index, bool toRemovable) {
  const std::string rel = target.PathAt(index);
  if (!p_.state.decidedInTheWay.insert(rel).second) return std::nullopt;
  Copies copies;
  (toRemovable ? copies.removable : copies.local) = target.LastWriteAt(index);
  (toRemovable ? copies.removableState : copies.localState) = target.StateAt(index);
  DateTime stamp = 0.0;
  if (Step s = Attempt([&] { stamp = p_.stamps.Read(rel); })) return s;
  const InHand saved = hand_;
  hand_.decisions = 1;
  hand_.stamp = stamp;
  hand_.stampHash = p_.stamps.LastHash();
  FileFacts facts = p_.facts->Fresh(rel, stamp, hand_.stampHash, copies);
  Step s = Act(rel, facts);
  hand_ = saved;
  return s;
}

Step FileActs::ClearFolderInTheWay(const FileStep& file, bool& cleared) {
  if (!file.fromLocal || !p_.roots.Pin(false) ||
      !p_.ctx.FileSys.FolderExists(PinOf(false).Path() + file.rel))
    return std::nullopt;
  const std::string folder = file.rel + std::string(kSepStr);
  p_.state.decidedInTheWay.insert(file.rel);  // never decided as in the way of its own files
  std::vector<std::string> emptied{file.rel};
  for (size_t i = 0; i < p_.removable.Count(); ++i) {
    const std::string rel = p_.removable.PathAt(i);
    if (!rel.starts_with(folder)) continue;
    if (Step s = DecideInTheWay(p_.removable, i, true)) return s;
    for (size_t p = rel.rfind(kSep); p != std::string::npos && p > folder.size();
         p = rel.rfind(kSep, p - 1))
      emptied.push_back(rel.substr(0, p));
  }
  if (RemoveEmptiedFolders(p_.ctx.FileSys, PinOf(false), emptied)) p_.state.removableChanged = true;
  cleared = !p_.ctx.FileSys.FolderExists(PinOf(false).Path() + file.rel);
  return std::nullopt;
}

bool FileActs::FullDriveMet(const FileStep& file, const ErrorValue& e) {
  if (p_.state.driveFull || file.act != FileAct::Copy || !file.fromLocal ||
      e.Number() != kErrDiskFull || !p_.roots.StillThere())
    return false;
  Fail(e, &file);
  AddLogLine(p_.ctx.Log, kLineDriveFull);
  p_.state.driveFull = true;
  return true;
}

Step FileActs::CheckRootOf(bool local) {
  if (!p_.roots.CheckNow(local)) return FailVanished();
  return std::nullopt;
}

Step FileActs::CarryOutRenames() {
  for (const PlannedRename& r : p_.renames.planned) {
    // A name the drive cannot hold is never given to a file there (fusefat loses the
    // file it was to rename): the passes leave the new one out with its line.
    if (r.onRemovable && !p_.drive->LeaveOutLine(r.to, true, nullptr, nullptr).empty()) continue;
    FileState moved;
    if (!p_.checkOnly &&
        !CarryOutRename(p_.ctx.FileSys, PinOf(r.onRemovable), PinOf(!r.onRemovable), r, moved))
      continue;
    AddLogLine(p_.ctx.Log, RenameLine(r));
    p_.renames.done.insert(r.from);
    p_.renames.done.insert(r.to);
    ++p_.tally.Renamed;
    if (p_.checkOnly) continue;
    if (r.onRemovable) p_.state.removableChanged = true;
    const std::string stamp = StampBook::Now(*p_.ctx.Time);
    p_.records->Put(r.to, stamp, r.onRemovable ? r.toState : moved,
                    r.onRemovable ? moved : r.toState);
    if (Step s = Attempt([&] { MakingRoom([&] { p_.stamps.Write(r.to, stamp); }); })) return s;
    p_.stamps.CountFirst();
    p_.stamps.CountSeen();  // the old path's, which no pass reads
    p_.stamps.Drop(r.from);
  }
  return std::nullopt;
}

Step FileActs::LocalFile(size_t index) {
  p_.roots.ForgetChecks();
  ++p_.tally.FilesLookedAt;
  const std::string rel = p_.local.PathAt(index);
  if (p_.renames.Settled(rel) || InUnreadFolder(p_.removable, rel)) return std::nullopt;
  DateTime stamp = 0.0;
  if (Step s = Attempt([&] { stamp = p_.stamps.ReadListed(p_.local, index); })) return s;
  const uint64_t stampHash = p_.stamps.LastHash();
  // A drive copy missing from the listing is not looked for here: every act on this
  // file that would take it for gone (a copy to the drive, the offer to delete the
  // local copy) looks at the drive's root first.
  return Decided(rel, p_.facts->Listed(true, index, stamp, stampHash), stampHash);
}

Step FileActs::RemovableFile(size_t index) {
  p_.roots.ForgetChecks();
  const std::string rel = p_.removable.PathAt(index);
  if (p_.renames.Settled(rel)) return std::nullopt;
  // A path of the local list was settled in the local pass, whether its local copy is
  // still there or is a case twin (logged there); asking the list first spares the
  // presence test on the disk for every file that both trees hold.
  if (p_.facts->LocalHolds(index)) return std::nullopt;
  ++p_.tally.FilesLookedAt;
  if (InUnreadFolder(p_.local, rel) || p_.state.decidedInTheWay.count(rel)) return std::nullopt;
  // A dry run over a local root that is not there takes it as an empty tree.
  if (p_.roots.Pin(true)) {
    try {
      if (p_.ctx.FileSys.FindOrdinaryFileBeneath(PinOf(true), rel, nullptr)) return std::nullopt;
    } catch (const LinkOnTheWay&) {
      Line(rel, kLineThroughLink);
      return std::nullopt;
    }
  }
  if (Step s = CheckRootOf(true)) return s;
  DateTime stamp = 0.0;
  if (Step s = Attempt([&] { stamp = p_.stamps.Read(rel); })) return s;
  const uint64_t stampHash = p_.stamps.LastHash();
  return Decided(rel, p_.facts->Listed(false, index, stamp, stampHash), stampHash);
}

Step FileActs::DropStampsWhenDue() {
  if (!p_.stamps.DropDue()) return std::nullopt;
  try {
    MakingRoom([&] { p_.stamps.DropNow(); });
    return std::nullopt;
  } catch (const ErrorValue& e) {
    p_.state.dropReported = true;  // reported here, not once more when the run ends
    return Fail(e);
  }
}

Step FileActs::Decided(const std::string& rel, FileFacts facts, uint64_t stampHash) {
  hand_.stamp = facts.stamp;
  hand_.stampHash = stampHash;
  for (hand_.decisions = 1;; ++hand_.decisions) {
    hand_.redo = false;
    if (hand_.decisions > 1) facts = p_.facts->Fresh(rel, facts.stamp, stampHash, facts.copies);
    Step s = Act(rel, facts);
    if (s || !hand_.redo) return s;
  }
}

Step FileActs::Act(const std::string& rel, FileFacts& facts) {
  const Verdict verdict = Judge(rel, facts);
  if (verdict.kind == Verdict::Kind::PassedOver) return std::nullopt;
  if (verdict.kind == Verdict::Kind::LeftOut) {
    if (verdict.driveRule)
      p_.drive->LeftOutWith(verdict.line);
    else
      AddLogLine(p_.ctx.Log, verdict.line);
    return std::nullopt;
  }
  const Decision decision = verdict.decision;
  Copies& copies = facts.copies;
  if (p_.state.driveFull && decision != Decision::Nothing &&
      decision != Decision::DeleteRemovable) {
    ++p_.tally.LeftOut;  // after the one message of the full drive
    return std::nullopt;
  }
  if (decision != Decision::Nothing) p_.stamps.Changed();
  // Without a record to prove the copy that an update replaces unchanged, the stamp
  // rule decided: the replaced copy goes to the Trash, in case the clock hid an edit.
  const bool keepReplaced = !verdict.byRecord;
  switch (decision) {
    case Decision::Nothing:
      if (verdict.byRecord && copies.removableState && !p_.checkOnly &&
          p_.records->OnlyShifted(*facts.record, *copies.removableState))
        p_.records->Put(rel, p_.ctx.Profile.ReadStampText(rel), facts.record->local,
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
      if (p_.checkOnly) {
        Line(rel, bothNew ? kLineBothNew : kLineBothChanged);
        p_.questions.MarkQuestion();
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
      if (p_.checkOnly) {
        ++p_.tally.DeletedRemovable;  // what a real run would do
        return std::nullopt;
      }
      return RemoveFile(false, rel, copies, false);
    }
    case Decision::AskRemovableDeletion:
      return OfferRemovableDeletion(rel, copies);
  }
  return std::nullopt;
}

bool FileActs::SameBytes(const std::string& rel, const Copies& copies) {
  if (!p_.roots.BothPinned() || !copies.localState || !copies.removableState ||
      copies.localState->size != copies.removableState->size)
    return false;
  try {
    return p_.ctx.FileSys.SameContentBeneath(PinOf(true), rel, PinOf(false), rel);
  } catch (const LinkOnTheWay&) {
    return false;  // the act meets the link and says so
  }
}

Step FileActs::RecordSame(const std::string& rel, Copies& copies) {
  Line(rel, kLineSameContent);
  ++p_.tally.EqualRecorded;
  if (p_.checkOnly) return std::nullopt;
  SetTarget(true, rel);
  const std::string stamp = StampBook::Now(*p_.ctx.Time);
  p_.records->Put(rel, stamp, *copies.localState, *copies.removableState);
  return WriteStampOfHand(rel, stamp);
}

Step FileActs::WriteStampOfHand(const std::string& rel, const std::string& stamp) {
  if (Step s = Attempt([&] { MakingRoom([&] { p_.stamps.Write(rel, stamp); }); })) return s;
  if (hand_.stamp == 0.0) p_.stamps.CountFirst();
  return std::nullopt;
}

Step FileActs::Recheck(bool local, const std::string& rel, Copies& copies, bool& go) {
  go = false;
  if (!p_.roots.Pin(local)) {  // a dry run over a root that does not exist
    go = true;
    return std::nullopt;
  }
  if (!p_.roots.StillThereFor(local)) return FailVanished();
  FileState state;
  bool present = false;
  try {
    present = p_.ctx.FileSys.StateBeneath(PinOf(local), rel, state);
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
    p_.drive->LeftForNextRun(rel, TableError(kErrFileInUse), Towards::Removable);
    return std::nullopt;
  }
  known = now ? std::optional<int64_t>(now->sec) : std::nullopt;
  knownState = now;
  hand_.redo = true;
  return std::nullopt;
}

Step FileActs::CopyTo(bool toRemovable, const std::string& rel, const char* action,
                      Copies& copies, bool replacesLoser) {
  hand_.copyIsNew = action == kLineCopyToRemovable || action == kLineCopyToLocal;
  std::optional<FileState> placed;
  if (!replacesLoser && p_.ahead && p_.ahead->Placed(toRemovable, rel, copies, p_.roots, placed)) {
    Line(rel, action);
    return Stamped(toRemovable, rel, copies, placed);
  }
  bool go = false;
  if (Step s = Recheck(!toRemovable, rel, copies, go); s || !go) return s;
  Line(rel, action);
  if (p_.checkOnly) {
    CountCopy(toRemovable);  // what a real run would do
    return std::nullopt;
  }
  return ReplaceLosingCopy(toRemovable, rel, replacesLoser, copies);
}

Step FileActs::ReplaceLosingCopy(bool toRemovable, const std::string& rel, bool replacesLoser,
                                 const Copies& copies) {
  SetTarget(!toRemovable, rel);
  const FolderPin& target = PinOf(!toRemovable);
  if (replacesLoser && p_.removal->SetAside(target, rel)) Line(rel, kLineReplacedForGood);
  bool link = false, copied = false;
  FileStep file{rel, FileAct::Copy, toRemovable};
  const Step s = Attempt([&] { copied = CopyInTurn(rel, toRemovable); }, &link, &file);
  // A copy that did not take the place of the version set aside puts it back.
  if (s || link || !copied)
    p_.removal->PutBack(target, rel);
  else
    p_.removal->Kept();
  if (s) return s;
  if (link) {
    Line(rel, kLineThroughLink);
    return std::nullopt;
  }
  if (toRemovable) p_.state.removableChanged = true;
  if (!copied) return std::nullopt;  // left for the next run, with its line: no stamp
  return Stamped(toRemovable, rel, copies);
}

void FileActs::CountCopy(bool toRemovable) {
  if (hand_.copyIsNew)
    ++(toRemovable ? p_.tally.CopiedToRemovable : p_.tally.CopiedToLocal);
  else
    ++(toRemovable ? p_.tally.UpdatedRemovable : p_.tally.UpdatedLocal);
}

Step FileActs::Stamped(bool toRemovable, const std::string& rel, const Copies& copies,
                      const std::optional<FileState>& placed) {
  CountCopy(toRemovable);
  SetTarget(!toRemovable, rel);
  if (toRemovable) p_.state.removableChanged = true;
  if (p_.ahead) p_.ahead->KnowFolderOf(rel, toRemovable);
  const std::string stamp = StampBook::Now(*p_.ctx.Time);
  RecordCopy(toRemovable, rel, copies, stamp, placed);
  return WriteStampOfHand(rel, stamp);
}

void FileActs::RecordCopy(bool toRemovable, const std::string& rel, const Copies& copies,
                          const std::string& stamp, const std::optional<FileState>& placed) {
  const std::optional<FileState>& source = toRemovable ? copies.localState : copies.removableState;
  FileState target;
  try {
    if (placed)
      target = *placed;
    else if (!p_.ctx.FileSys.StateBeneath(PinOf(!toRemovable), rel, target))
      return;
  } catch (const LinkOnTheWay&) {
    return;  // no record: the stamp rule decides next time
  }
  p_.tally.BytesWritten += target.size;
  if (p_.ctx.Progress) p_.ctx.Progress->Written(p_.tally.BytesWritten);
  if (source)
    p_.records->Put(rel, stamp, toRemovable ? *source : target, toRemovable ? target : *source);
}

bool FileActs::CopyInTurn(const std::string& rel, bool toRemovable) {
  if (p_.ahead) p_.ahead->Copying();
  return MakingRoom([&] {
    return p_.drive->Transfer(rel, PinOf(toRemovable), PinOf(!toRemovable),
                            toRemovable ? Towards::Removable : Towards::Local);
  });
}

template <class F>
std::invoke_result_t<F&> FileActs::MakingRoom(F&& act) {
  try {
    return act();
  } catch (const LinkOnTheWay&) {
    throw;
  } catch (const ErrorValue& e) {
    if (e.Number() != kErrDiskFull || !p_.ahead || !p_.ahead->Forget()) throw;
  }
  return act();
}

MsgResult FileActs::Ask(const std::string& text, int defaultButton) {
  Asking();
  return p_.questions.Ask(text, defaultButton);
}

MsgResult FileActs::AskAboutFile(RunQuestions::Kind kind, const std::string& text,
                                 int defaultButton) {
  Asking();
  return p_.questions.AskAboutFile(kind, text, defaultButton);
}

void FileActs::Asking() {
  p_.roots.ForgetChecks();
  if (p_.ahead) p_.ahead->LookAgain();
  p_.stamps.Changed();
  // The stamps held so far go before the question waits, so that a kill meanwhile costs
  // none of them. A failure is reported when the run ends (the stamps are then lost and
  // their files recorded as equal next time); the next write meets it first as a rule.
  try {
    p_.ctx.Profile.FlushBatch();
  } catch (const ErrorValue& e) {
    if (!p_.state.heldStampsLost) p_.state.heldStampsLost = e;
  }
}

Step FileActs::AskWhichWins(const std::string& rel, bool bothNew, Copies& copies) {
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

Step FileActs::OfferLocalDeletion(const std::string& rel, Copies& copies) {
  Line(rel, kLineDelete);
  if (p_.checkOnly) {
    p_.questions.MarkQuestion();
    return std::nullopt;
  }
  switch (AskAboutFile(Question::LocalDeletion, LocalDeletionQuestion(rel), kDefaultNo)) {
    case MsgResult::Yes:
      return RemoveFile(true, rel, copies);
    case MsgResult::No:
      p_.questions.MarkSkipped();
      return std::nullopt;
    default:
      return RunEnd::Cancelled;
  }
}

Step FileActs::OfferRemovableDeletion(const std::string& rel, Copies& copies) {
  Line(rel, kLineDeleteRemovable);
  if (p_.checkOnly) {
    p_.questions.MarkQuestion();
    return std::nullopt;
  }
  const std::string text = RemovableDeletionQuestion(rel, *copies.removable);
  switch (AskAboutFile(Question::RemovableDeletion, text, kDefaultNo)) {
    case MsgResult::Yes:
      return RemoveFile(false, rel, copies);
    case MsgResult::No:
      p_.questions.MarkSkipped();
      return CopyTo(false, rel, kLineCopyToLocal, copies);
    default:
      return RunEnd::Cancelled;
  }
}

Step FileActs::RemoveFile(bool local, const std::string& rel, Copies& copies, bool recheck) {
  if (recheck) {
    bool go = false;
    if (Step s = Recheck(local, rel, copies, go); s || !go) return s;
  }
  bool link = false;
  FileStep file{rel, FileAct::Delete, local};
  const auto remove = [&] {
    if (p_.removal->Delete(PinOf(local), rel)) Line(rel, kLineDeletedForGood);
  };
  if (Step s = Attempt(remove, &link, &file)) return s;
  if (file.leftOut) return std::nullopt;  // the file and its stamp stay for the next run
  if (link) {
    Line(rel, kLineThroughLink);
    return std::nullopt;
  }
  if (!local) p_.state.removableChanged = true;
  ++(local ? p_.tally.DeletedLocal : p_.tally.DeletedRemovable);
  p_.stamps.Drop(rel);
  return std::nullopt;
}

}  // namespace tess
