#include "platform/drive_marker.h"

#include <sys/random.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/error.h"

namespace tess {

namespace {

constexpr const char* kIdKey = "id=";
constexpr size_t kIdBytes = 16;

bool IsId(const std::string& s) {
  if (s.size() != 2 * kIdBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

MarkerRead ReadDriveMarker(FileSystem& fs, const std::string& folder) {
  MarkerRead out;
  const std::string path = folder + kDriveMarkerName;
  EntryInfo info;
  if (!fs.InspectEntry(path, info)) {
    // A drive that answers no lstat still has the file read as is.
    std::string content;
    if (!fs.ReadWholeFile(path, content, nullptr)) return out;
  } else if (info.isFolder || info.isLink) {
    out.state = MarkerRead::State::Unreadable;
    return out;
  }
  out.state = MarkerRead::State::Unreadable;
  std::string content;
  if (!fs.ReadWholeFile(path, content, nullptr) || content.size() > 4096) return out;
  // "# ...comment" lines, then "id=<hex>"; line ends of any kind (the file may be edited).
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find_first_of("\r\n", at);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(at, end - at);
    if (line.starts_with(kIdKey) && IsId(line.substr(3))) {
      out.state = MarkerRead::State::Present;
      out.id = line.substr(3);
      return out;
    }
    at = end + 1;
  }
  return out;
}

std::string NewDriveId() {
  unsigned char bytes[kIdBytes];
  size_t got = 0;
  while (got < kIdBytes) {
    const ssize_t n = getrandom(bytes + got, kIdBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseError(kErrDeviceIO);
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

bool WriteDriveMarker(FileSystem& fs, const std::string& folder, const std::string& id) {
  const std::string content = std::string("# Tessarine: this drive folder's pairing id; keep "
                                          "this file.\n") + kIdKey + id + "\n";
  // Written whole under a temporary name (one that a later listing clears away when this
  // process has gone), then given its name without replacing one: a kill or a pulled
  // drive never leaves a marker that does not read.
  const std::string temp =
      folder + ".tessarine-" + std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp";
  if (!fs.CreateNewFile(temp, content)) RaiseError(kErrPathFileAccess);
  bool placed = false;
  try {
    placed = fs.RenameNoReplace(temp, folder + kDriveMarkerName);
  } catch (const ErrorValue&) {
    try {
      fs.DeleteFile(temp);
    } catch (const ErrorValue&) {
    }
    throw;
  }
  if (!placed) {
    try {
      fs.DeleteFile(temp);
    } catch (const ErrorValue&) {
    }
  }
  return placed;
}

}  // namespace tess
