#pragma once
// A file system whose chosen folders look like mount points of drives of their own: the
// device that StatIdentity and InspectEntry report for them and everything below them
// differs from the real one, so that a test sees the per-drive Trash without mounting
// anything. Everything else passes to FaultInjectingFileSystem (faults work as there).

#include <string>
#include <vector>

#include "support/fault_fs.h"

namespace tess::test {

class FakeMountFs : public FaultInjectingFileSystem {
 public:
  explicit FakeMountFs(FileSystem& inner) : FaultInjectingFileSystem(inner) {}
  // folder: absolute, resolved, no trailing separator.
  void AddMount(const std::string& folder) { mounts_.push_back(folder); }

  bool StatIdentity(const std::string& path, FileIdentity& id) override;
  bool InspectEntry(const std::string& path, EntryInfo& info) override;

 private:
  uint64_t DeviceOffset(const std::string& path) const;
  std::vector<std::string> mounts_;
};

}  // namespace tess::test
