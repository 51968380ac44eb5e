#pragma once
// The run's two roots: their paths, the pins through which the run changes them, and
// whether each still leads to the folder the run listed. A root that has gone or leads
// elsewhere (a drive pulled or unmounted, a tree taken away) must not get its folders made
// again, nor lose a copy that it no longer shows.

#include <optional>
#include <string>
#include <utility>

#include "platform/filesystem.h"

namespace tess {

class RunRoots {
 public:
  RunRoots(FileSystem& fs, std::string local, std::string removable)
      : fs_(fs), path_{std::move(local), std::move(removable)} {}

  // The root's path; the removable one moves when the paired drive is found elsewhere.
  std::string& Path(bool local) { return path_[Side(local)]; }
  // Set once the root was there to pin; empty in a dry run over a root that is missing.
  const std::optional<FolderPin>& Pin(bool local) const { return pin_[Side(local)]; }
  const FolderPin& PinOf(bool local) const { return *pin_[Side(local)]; }
  bool BothPinned() const { return pin_[0] && pin_[1]; }

  // Pins the root afresh (raises as PinFolder), or forgets its pin.
  const FolderPin& Repin(bool local);
  void Unpin(bool local) { pin_[Side(local)].reset(); }
  // The root was listed through its pin: from now on it must stay there.
  void Listed(bool local) { listed_[Side(local)] = true; }

  // A root missing while the profile has stamps, left to be asked about; Take once.
  void LeaveMissing(bool local) { missing_[Side(local)] = true; }
  bool TakeMissing(bool local) { return std::exchange(missing_[Side(local)], false); }

  // False when a listed root has gone or leads elsewhere.
  bool StillThere();
  // StillThere for one side, after a presence test found no copy there. On true the root
  // counts as checked for the act that follows at once.
  bool CheckNow(bool local);
  // True when the side's root is still there, by the check just made for it (used up) or
  // a new one.
  bool StillThereFor(bool local);
  // Time passed (a question, the next file): the checks made are no good any more.
  void ForgetChecks() { checked_[0] = checked_[1] = false; }

 private:
  static int Side(bool local) { return local ? 0 : 1; }

  FileSystem& fs_;
  std::string path_[2];
  std::optional<FolderPin> pin_[2];
  bool listed_[2] = {false, false};
  bool missing_[2] = {false, false};
  bool checked_[2] = {false, false};
};

}  // namespace tess
