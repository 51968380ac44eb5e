#pragma once
// The decision tables of a sync run as one pure function: what to do with one file,
// given its stamp and the last-write times of its two copies. The run's two passes and
// the count that it makes before its first change both decide through it, so that what
// the count predicts is what the passes do.

#include <optional>

#include "platform/datetime.h"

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

// True for the decisions that remove a copy (after a question or without one).
inline bool IsDeletion(Decision d) {
  return d == Decision::OfferLocalDeletion || d == Decision::DeleteRemovable ||
         d == Decision::AskRemovableDeletion;
}

}  // namespace tess
