#pragma once
// Whether a run may use its removable root, decided from what was found there and among
// the mounted drives: a pure function, so that every case has a row in a table test.

#include <cstddef>
#include <string>

namespace tess {

// The pairing a profile records in its [Path] section (empty id: none yet).
inline constexpr const char* kDriveIdKey = "DriveId";
inline constexpr const char* kDriveUuidKey = "DriveUuid";
inline constexpr const char* kDriveLabelKey = "DriveLabel";
inline constexpr const char* kDriveFolderKey = "DriveFolder";

enum class MarkerAtRoot { Absent, Unreadable, Present };

struct PairingFacts {
  std::string recordedId = {};  // the profile's DriveId; empty: not paired yet
  bool rootExists = false;
  bool parentExists = false;
  // The root lies under a desktop mount folder and the folder at that level
  // (/media/USER/STICK) is not a mount point.
  bool bareMediaLevel = false;
  MarkerAtRoot marker = MarkerAtRoot::Absent;
  std::string markerId = {};     // with Present
  size_t foundElsewhere = 0;     // other mounted places whose marker holds recordedId
  bool uuidMounted = false;      // a mounted drive has the recorded UUID
};

enum class Pairing {
  GoOn,          // the root is the paired folder
  PairAfterList, // not paired, a folder without marker: mark it and record it once listed
  Adopt,         // not paired, the folder holds a marker: record its id
  CreateRoot,    // not paired, the folder is missing on a drive that is there: as before
  Moved,         // the paired folder is at one other place: ask to use it
  NotConnected,  // the drive is not mounted, or the path is mistyped: nothing is written
  NotOnDrive,    // the recorded drive is mounted but its folder is not where it was
  OtherDrive,    // another folder's marker is at the root, the paired one nowhere: refused
  Unreadable,    // the marker at the root does not read: refused
  Cloned,        // several mounted places hold the id: refused until one is chosen
  NoMarker,      // paired, the folder is there without the marker: refused
};

// The verdict for the facts; see Pairing. Never raises.
Pairing DecidePairing(const PairingFacts& facts) noexcept;

}  // namespace tess
