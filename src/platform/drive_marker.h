#pragma once
// The marker that names a drive folder: a small hidden file in the removable root that
// holds a random id, written once and kept. Hidden files are never listed, so the marker
// is never synchronised.

#include <string>

#include "platform/filesystem.h"

namespace tess {

inline constexpr const char* kDriveMarkerName = ".tessarine.drive";

struct MarkerRead {
  enum class State { Absent, Unreadable, Present } state = State::Absent;
  std::string id;  // with Present: 32 lower-case hex digits
};

// What folder (ending in the separator) holds: no marker, one that cannot be read or
// holds no well-formed id (a folder, a link, garbage), or a marker with its id. Never
// raises.
MarkerRead ReadDriveMarker(FileSystem& fs, const std::string& folder);

// A new random id (32 lower-case hex digits, from the kernel's random source). Raises 57
// when no random bytes can be had.
std::string NewDriveId();

// Writes a marker with id into folder, whole or not at all, never over one that is
// there: false when a marker is there already. Raises the mapped error value when the
// file system refuses.
bool WriteDriveMarker(FileSystem& fs, const std::string& folder, const std::string& id);

}  // namespace tess
