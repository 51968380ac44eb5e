/*
 * Pins the two roots and tests whether the pins still hold; CheckNow leaves a mark that
 * StillThereFor uses up in place of a second test.
 */
#include "engine/run_roots.h"

namespace tess {

const FolderPin& RunRoots::Repin(bool local) {
  std::optional<FolderPin>& pin = pin_[Side(local)];
  // The old pin goes first: if PinFolder raises, the root is left unpinned.
  pin.reset();
  pin = fs_.PinFolder(path_[Side(local)]);
  return *pin;
}

bool RunRoots::StillThere() {
  for (int side = 0; side < 2; ++side)
    if (listed_[side] && !fs_.StillPinned(*pin_[side])) return false;
  return true;
}

bool RunRoots::CheckNow(bool local) {
  const int side = Side(local);
  if (!listed_[side]) return true;
  if (!fs_.StillPinned(*pin_[side])) return false;
  checked_[side] = true;
  return true;
}

bool RunRoots::StillThereFor(bool local) {
  const int side = Side(local);
  return std::exchange(checked_[side], false) || fs_.StillPinned(*pin_[side]);
}

}  // namespace tess
