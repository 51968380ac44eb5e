/*
 * Makes chosen folders look like separate drives by altering the device number in an answer of the
 * fault-injecting base.
 */
#include "support/fake_mount.h"

namespace tess::test {

// The innermost mount that holds path gives the offset; 0 outside every mount.
uint64_t FakeMountFs::DeviceOffset(const std::string& path) const {
  uint64_t offset = 0;
  size_t best = 0;
  for (size_t i = 0; i < mounts_.size(); ++i) {
    const std::string& m = mounts_[i];
    // The separator check keeps /a/bc out of a mount at /a/b.
    const bool inside = path == m || (path.starts_with(m) && path[m.size()] == '/');
    if (inside && m.size() > best) {
      best = m.size();
      // i + 1 keeps the first mount apart from 0, the answer for no mount: mounts 0 and 1 give 1
      // << 48 and 2 << 48.
      offset = static_cast<uint64_t>(i + 1) << 48;
    }
  }
  return offset;
}

bool FakeMountFs::StatIdentity(const std::string& path, FileIdentity& id) {
  if (!FaultInjectingFileSystem::StatIdentity(path, id)) return false;
  id.device ^= DeviceOffset(path);
  return true;
}

bool FakeMountFs::InspectEntry(const std::string& path, EntryInfo& info) {
  if (!FaultInjectingFileSystem::InspectEntry(path, info)) return false;
  info.device ^= DeviceOffset(path);
  return true;
}

}  // namespace tess::test
