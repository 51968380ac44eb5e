#pragma once
// The mounted file systems as the kernel lists them (/proc/self/mountinfo), the desktop's
// mount folders, and a drive's own identity (file-system UUID and label, read with
// libblkid). No Qt; the window watches the table through MountWatch.

#include <optional>
#include <string>
#include <vector>

namespace tess {

struct MountEntry {
  std::string mountPoint;  // absolute, no trailing separator ("/" for the root)
  std::string source;      // the device or what the driver names ("/dev/sdb1", "fusefat")
  std::string fsType;      // "vfat", "exfat", "fuseblk", ...
};

// Where a run looks for drives. Tests point both at folders of their own.
struct DrivePlaces {
  std::string MountTable = "/proc/self/mountinfo";
  // The folders under which the desktop mounts drives, one level down (/media/USER/STICK):
  // absolute, no trailing separator.
  std::vector<std::string> MediaFolders;
};

// The places of this process: TESS_MOUNTINFO names another mount table, TESS_MEDIA_DIRS
// holds the mount folders separated by ":"; otherwise /media/USER and /run/media/USER for
// the user of the process. Never raises.
DrivePlaces DrivePlacesFromEnvironment();

// The entries of the mount table at path, in its order (escapes such as "\040" undone);
// empty when it cannot be read. Never raises.
std::vector<MountEntry> ReadMountTable(const std::string& path);

// The entry whose mount point holds path (the longest one), or none. path is absolute.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const std::string& path);

// True when folder (absolute, a trailing separator allowed) is a mount point of the table.
bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder);

// For a folder below one of the media folders: that media folder's child on the way
// ("/media/u/STICK" for "/media/u/STICK/work/"), the place where a drive is mounted.
// Empty when folder lies under none of them.
std::string MediaLevelOf(const DrivePlaces& places, const std::string& folder);

// A drive's own identity, where a device holds it.
struct DriveLabel {
  std::string uuid;
  std::string label;
};

// The file-system UUID and label of the device source names: libblkid's probe where the
// device can be read, else the udev links /dev/disk/by-uuid and /dev/disk/by-label.
// Empty fields for a source that is no device (a FUSE mount of an image file). Never
// raises.
DriveLabel IdentifyDevice(const std::string& source);

// Tells when the mount table changes: the kernel flags its file (poll POLLPRI) on every
// mount and unmount; a table that is an ordinary file (tests) is compared by content.
class MountWatch {
 public:
  explicit MountWatch(std::string table);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // The descriptor to wait on for an exceptional condition (-1 when the table did not
  // open): an event loop watches it.
  int Fd() const { return fd_; }
  // True when the table differs from the one seen at the last call (or at construction).
  // Never raises; does not wait.
  bool Changed();
  // Waits up to timeoutMs for a change; true when there was one. Never raises.
  bool WaitChanged(int timeoutMs);

 private:
  std::string table_;
  std::string last_;
  int fd_ = -1;
};

}  // namespace tess
