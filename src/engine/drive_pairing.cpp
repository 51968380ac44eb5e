#include "engine/drive_pairing.h"

namespace tess {

Pairing DecidePairing(const PairingFacts& f) noexcept {
  // A drive that is not there is never written as if it were, paired or not.
  const bool driveAbsent = f.bareMediaLevel || (!f.rootExists && !f.parentExists);
  if (f.recordedId.empty()) {
    if (driveAbsent) return Pairing::NotConnected;
    if (!f.rootExists) return Pairing::CreateRoot;
    switch (f.marker) {
      case MarkerAtRoot::Unreadable: return Pairing::Unreadable;
      case MarkerAtRoot::Present: return Pairing::Adopt;
      case MarkerAtRoot::Absent: return Pairing::PairAfterList;
    }
    return Pairing::Unreadable;
  }
  if (f.rootExists && f.marker == MarkerAtRoot::Present && f.markerId == f.recordedId)
    return Pairing::GoOn;
  // A marker that does not read is not looked past: it may be the paired one.
  if (f.rootExists && f.marker == MarkerAtRoot::Unreadable) return Pairing::Unreadable;
  if (f.foundElsewhere > 1) return Pairing::Cloned;
  if (f.foundElsewhere == 1) return Pairing::Moved;
  // Another stick of the same label, or of the same name, where the paired one was.
  if (f.rootExists && f.marker == MarkerAtRoot::Present) return Pairing::OtherDrive;
  if (f.rootExists && !f.bareMediaLevel) return Pairing::NoMarker;
  if (f.uuidMounted) return Pairing::NotOnDrive;
  return Pairing::NotConnected;
}

}  // namespace tess
