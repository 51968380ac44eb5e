#pragma once
// The decision tables of a sync run as one pure function: what to do with one file,
// given its stamp and the last-write times of its two copies. The run's two passes and
// the count that it makes before its first change both decide through it, so that what
// the count predicts is what the passes do.
//
// A copy is changed when it differs from what the run recorded it was right after the
// file's last copy (its time as its file system returned it, and its size). Only where
// no such record holds does the stamp rule decide: later than the stamp + 2 seconds.

#include <optional>

#include "platform/datetime.h"
#include "platform/file_state.h"

namespace tess {

// Seconds by which a copy's time must pass its stamp to count as changed.
inline constexpr int64_t kChangeSlackSeconds = 2;

enum class Decision {
  Nothing,               // a pass-over stamp, both copies unchanged, or no copy at all
  OfferLocalDeletion,    // the drive's copy is gone since its stamp: ask, then delete locally
  BothChanged,           // both copies changed since the stamp: the user picks the winner
  UpdateRemovable,       // only the local copy changed
  UpdateLocal,           // only the drive's copy changed
  CopyToRemovable,       // new on the local side
  BothNew,               // new on both sides: the user picks the winner
  DeleteRemovable,       // the local copy is gone, the drive's copy unchanged since its stamp
  AskRemovableDeletion,  // the local copy is gone, but the drive's copy changed after its
                         // stamp (edited elsewhere): ask before deleting it
  CopyToLocal,           // new on the drive
};

// True when a copy's time is later than stamp + 2 seconds (exactly 2 s counts as
// unchanged).
bool IsChangedSince(DateTime time, DateTime stamp);

// stamp: 0 for none, kPassOverStamp to pass the file over. A time that is absent means
// that side has no copy. With both copies present or the drive's copy absent this is the
// local pass's table; with the local copy absent it is the removable pass's table.
Decision Decide(DateTime stamp, std::optional<DateTime> localTime,
                std::optional<DateTime> removableTime);

// What each copy was right after the file's last copy, when a record of it holds for the
// file's stamp.
struct RecordedStates {
  FileState local, removable;
};

// A copy's state now against its record. removableShift: seconds by which every time of
// the drive moved at once (a FAT driver in another zone, a DST change); a drive copy
// whose time moved by exactly that, with the size and the sub-second part as recorded,
// counts as unchanged. 0: no shift.
bool DiffersFromRecord(const FileState& now, const FileState& recorded, int64_t shift = 0);

// Decide with a record: the same rows, with "changed" meaning "differs from its record".
// stamp must not be 0 (a record belongs to a stamp).
Decision DecideByRecord(DateTime stamp, const RecordedStates& record,
                        const std::optional<FileState>& local,
                        const std::optional<FileState>& removable, int64_t removableShift = 0);

// True for the decisions that remove a copy (after a question or without one).
inline bool IsDeletion(Decision d) {
  return d == Decision::OfferLocalDeletion || d == Decision::DeleteRemovable ||
         d == Decision::AskRemovableDeletion;
}

}  // namespace tess
