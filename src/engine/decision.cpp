#include "engine/decision.h"

namespace tess {

bool IsChangedSince(DateTime time, DateTime stamp) {
  return SerialSeconds(time) > SerialSeconds(stamp) + kChangeSlackSeconds;
}

namespace {

// The rows of both tables, once each copy's presence and change are known (a change is
// looked at only where a copy is there and the file has a stamp).
Decision Rows(DateTime stamp, bool localThere, bool removableThere, bool localChanged,
              bool removableChanged) {
  if (stamp == kPassOverStamp || (!localThere && !removableThere)) return Decision::Nothing;
  const bool stamped = stamp != 0.0;
  if (!localThere) {
    if (!stamped) return Decision::CopyToLocal;
    // Deleted here, edited there: a conflict, not a deletion to carry out silently.
    return removableChanged ? Decision::AskRemovableDeletion : Decision::DeleteRemovable;
  }
  if (!removableThere) return stamped ? Decision::OfferLocalDeletion : Decision::CopyToRemovable;
  if (!stamped) return Decision::BothNew;
  if (localChanged && removableChanged) return Decision::BothChanged;
  if (localChanged) return Decision::UpdateRemovable;
  if (removableChanged) return Decision::UpdateLocal;
  return Decision::Nothing;
}

}  // namespace

Decision Decide(DateTime stamp, std::optional<DateTime> localTime,
                std::optional<DateTime> removableTime) {
  return Rows(stamp, localTime.has_value(), removableTime.has_value(),
              localTime && IsChangedSince(*localTime, stamp),
              removableTime && IsChangedSince(*removableTime, stamp));
}

bool DiffersFromRecord(const FileState& now, const FileState& recorded, int64_t shift) {
  if (now == recorded) return false;
  return shift == 0 || now.size != recorded.size || now.nsec != recorded.nsec ||
         now.sec - recorded.sec != shift;
}

Decision DecideByRecord(DateTime stamp, const RecordedStates& record,
                        const std::optional<FileState>& local,
                        const std::optional<FileState>& removable, int64_t removableShift) {
  return Rows(stamp, local.has_value(), removable.has_value(),
              local && DiffersFromRecord(*local, record.local),
              removable && DiffersFromRecord(*removable, record.removable, removableShift));
}

}  // namespace tess
