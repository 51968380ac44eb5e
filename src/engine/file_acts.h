#pragma once
// A run's acts on one file at a time: each file of the two passes judged (judge.h) and
// acted on, the copy that an act replaces or removes read once more first, copies made
// (or taken from those made ahead) and stamped after their records, deletions through
// the Trash, the per-file questions, and the failures that belong to one file left out
// with their line. Returns how the run ends when it must; raises only from inside the
// failure handling.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/judge.h"
#include "engine/left_out.h"
#include "engine/run_parts.h"

namespace tess {

class FileActs {
 public:
  explicit FileActs(RunParts& parts) : p_(parts) {}

  // Reports e (naming file's path and side when given, whose failed line the pane then
  // keeps); the run ends Failed.
  RunEnd Fail(const ErrorValue& e, const FileStep* file = nullptr);

  // The current target: the pinned root and the relative path handed to MakeFolderPath
  // when a step fails with path not found.
  void SetTarget(bool local, const std::string& rel);

  // Before the passes: each planned rename made (a dry run only says so), its new path
  // recorded and stamped, its old one's stamp dropped; the passes leave both paths
  // alone. A rename that cannot be made leaves them to the passes, which copy and delete.
  Step CarryOutRenames();

  // The file at index of the local list, and of the removable list, in their turns. The
  // times and the presence of the other side's copy come from the two listings, which
  // read every file's time in one pass relative to its open folder: a second lookup of
  // each full path on both sides would double the cost of a run over a large tree.
  Step LocalFile(size_t index);
  Step RemovableFile(size_t index);

  // Drops the stamps of deleted files when a drop is due (stamp_book.h). After a failed
  // rewrite they stay pending, and the run's end tries once more.
  Step DropStampsWhenDue();

  // A question of the whole run (run_questions.h); what was checked before it is
  // checked again after it.
  MsgResult Ask(const std::string& text, int defaultButton);

 private:
  // The file in hand: what its decision keeps while it is dealt with.
  struct InHand {
    DateTime stamp = 0.0;      // its stamp ...
    uint64_t stampHash = 0;    // ... and the hash of the stamp's text
    int decisions = 0;         // decisions made of it
    bool redo = false;         // its copy changed: decide it again
    bool copyIsNew = false;    // the copy in hand is one of a new file
    bool targetLocal = false;  // the current target ...
    std::string targetRel;     // ... and its path below that root
  };

  const FolderPin& PinOf(bool local) const { return p_.roots.PinOf(local); }
  void Line(const std::string& rel, const char* action);

  // The report of a root that has gone or no longer leads to the folder the run listed.
  RunEnd FailVanished();

  // Runs one step. When it fails with path not found, makes the current target's folder
  // and runs the step again by itself. A dry run makes no folder: there the failure is
  // reported as any other. With linkMet, a link on the step's way sets it and the step
  // is left out; otherwise a link is a failure as any other.
  template <class F>
  Step Attempt(F&& step, bool* linkMet = nullptr, FileStep* file = nullptr);

  // A copy whose target folder is taken by a file of that name on the target side (a file
  // replaced by a folder on the other side): that file is decided first, as one whose
  // other copy is gone, with the questions and the Trash of the tables. cleared when it
  // went; otherwise (inTheWay) the copy is left out with its line, for the next run.
  Step ClearFileInTheWay(FileStep& file, bool& inTheWay, bool& cleared);

  // Decides the file at index of the target side's list, once a run, as one whose copy on
  // the other side is gone (that side holds the other kind of entry under its name),
  // within the decision of the file in hand, which goes on after it as it was.
  Step DecideInTheWay(const FileList& target, size_t index, bool toRemovable);

  // A copy to the drive whose name is taken there by a folder (a folder replaced by a
  // file on the local side): the folder's listed files are decided first as ones deleted
  // locally, then the folders they leave empty are removed (never one that holds
  // anything). cleared when the folder went.
  Step ClearFolderInTheWay(const FileStep& file, bool& cleared);

  // A copy to the drive that found it full: reported once, and from then on the run
  // copies nothing more but still makes the deletions that need no question (see Act).
  bool FullDriveMet(const FileStep& file, const ErrorValue& e);

  // After a presence test found no copy on a side: ends the run with a report when that
  // side's root has gone.
  Step CheckRootOf(bool local);

  // Judges one file and acts on the verdict. The copy that an act would replace or
  // remove has its state read again first; when it changed since the listing (an edit
  // during the run, or while a question waited), the file is judged again with the fresh
  // state, which may lie in the future as well.
  Step Decided(const std::string& rel, FileFacts facts, uint64_t stampHash);

  Step Act(const std::string& rel, FileFacts& facts);

  // True when both copies are there with the same size and the same bytes: whichever
  // side won, the trees would end as they are.
  bool SameBytes(const std::string& rel, const Copies& copies);

  // Two equal copies without a question: stamped and recorded as they are.
  Step RecordSame(const std::string& rel, Copies& copies);

  // The stamp of the file in hand, written after its record (so that a kill between the
  // two never leaves a new stamp without its record: an old stamp or none with a newer
  // record is no record, and decides as before).
  Step WriteStampOfHand(const std::string& rel, const std::string& stamp);

  // Reads the state of the copy on one side once more, right before the run replaces or
  // removes it. go is set when it is as the decision saw it. Otherwise the copies take
  // the fresh state and the file is to be decided again, or (a link on the way) it is
  // left out with a line. A root whose path no longer leads to the listed folder ends
  // the run. A file that keeps changing is left for the next run with its line.
  Step Recheck(bool local, const std::string& rel, Copies& copies, bool& go);

  // replacesLoser: the copy replaced is one that the tables cannot prove unchanged (the
  // loser of a which-wins answer, or an update without a record), and goes to the Trash
  // first.
  Step CopyTo(bool toRemovable, const std::string& rel, const char* action, Copies& copies,
              bool replacesLoser = false);

  // The one place where a copy is made over the other side's copy (or where it is
  // missing), then stamped. A link met on the way leaves the file out with a line; so
  // does a name the target refuses or a source that kept changing, without a stamp.
  Step ReplaceLosingCopy(bool toRemovable, const std::string& rel, bool replacesLoser,
                         const Copies& copies);

  void CountCopy(bool toRemovable);

  // After the copy of rel to one side: its count and size, its record, then its stamp.
  // The record holds the source as the run saw it before the copy (an edit made since
  // shows as a change next time) and the target as its file system returns it now
  // (FAT's 2-second steps included), or as the copy placed it where its file system
  // keeps what was written (placed).
  Step Stamped(bool toRemovable, const std::string& rel, const Copies& copies,
               const std::optional<FileState>& placed = std::nullopt);

  // The record of a copy just made, and its bytes in the tally.
  void RecordCopy(bool toRemovable, const std::string& rel, const Copies& copies,
                  const std::string& stamp, const std::optional<FileState>& placed);

  // The copy of rel to the other side, made now. Raises as DriveRules::Transfer; returns
  // as it does.
  bool CopyInTurn(const std::string& rel, bool toRemovable);

  // Runs act; when it fails for want of space while copies made ahead hold some, they
  // are thrown away and act runs once more. Raises as act.
  template <class F>
  std::invoke_result_t<F&> MakingRoom(F&& act);

  MsgResult AskAboutFile(RunQuestions::Kind kind, const std::string& text, int defaultButton);

  // A question takes its time: what was checked or read before it is read again.
  void Asking();

  // Both copies changed, or both are new: the user picks the side that wins.
  Step AskWhichWins(const std::string& rel, bool bothNew, Copies& copies);

  // The removable copy has gone since the stamp: the local copy goes only when the user
  // says so.
  Step OfferLocalDeletion(const std::string& rel, Copies& copies);

  // The local copy has gone since the stamp, but the drive's copy was changed after it
  // (on another machine): deleting it would lose that edit. Yes deletes it, No copies it
  // back to the local side.
  Step OfferRemovableDeletion(const std::string& rel, Copies& copies);

  // The one way a run removes a file of either side, through the Trash. recheck: false
  // when the caller has just read the copy's state again. The stamp goes with the file's
  // last copy.
  Step RemoveFile(bool local, const std::string& rel, Copies& copies, bool recheck = true);

  RunParts& p_;
  InHand hand_;
};

}  // namespace tess
