#include "engine/decision.h"

namespace tess {

bool IsChangedSince(DateTime time, DateTime stamp) {
  return SerialSeconds(time) > SerialSeconds(stamp) + kChangeSlackSeconds;
}

Decision Decide(DateTime stamp, std::optional<DateTime> localTime,
                std::optional<DateTime> removableTime) {
  if (stamp == kPassOverStamp || (!localTime && !removableTime)) return Decision::Nothing;
  const bool stamped = stamp != 0.0;
  if (!localTime) {
    if (!stamped) return Decision::CopyToLocal;
    // Deleted here, edited there: a conflict, not a deletion to carry out silently.
    return IsChangedSince(*removableTime, stamp) ? Decision::AskRemovableDeletion
                                                 : Decision::DeleteRemovable;
  }
  if (!removableTime) return stamped ? Decision::OfferLocalDeletion : Decision::CopyToRemovable;
  if (!stamped) return Decision::BothNew;
  const bool localChanged = IsChangedSince(*localTime, stamp);
  const bool removableChanged = IsChangedSince(*removableTime, stamp);
  if (localChanged && removableChanged) return Decision::BothChanged;
  if (localChanged) return Decision::UpdateRemovable;
  if (removableChanged) return Decision::UpdateLocal;
  return Decision::Nothing;
}

}  // namespace tess
