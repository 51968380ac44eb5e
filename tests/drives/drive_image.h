#pragma once
// A small drive image (FAT32, exFAT or NTFS) on a loop device, mounted through FUSE as a
// user's stick or disk is, for the scenario tests. Cleans up on every way out: the
// mount goes (lazily if it must), the FUSE process is ended, the loop device detached,
// so that a failing test never leaves a mount behind.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/tree.h"

namespace tess::test {

enum class DriveKind { Fat32, ExFat, Ntfs };

const char* DriveKindName(DriveKind kind);

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not run or died by a signal
  std::string output;  // stdout and stderr together
};
// Runs argv (no shell) and waits for it; with tz, under that TZ.
CommandResult RunCommand(const std::vector<std::string>& argv, const char* tz = nullptr);

class DriveImage {
 public:
  // Why this machine cannot mount a drive image of kind (not root, no /dev/fuse, no
  // loop device, a tool missing); empty when it can.
  static std::string CannotMount(DriveKind kind);

  // Makes the image (sizeMiB) and mounts it. Check Ok() and Error() afterwards.
  // daemonZone: the TZ of the FUSE process (empty: UTC for fusefat, the test's own zone
  // for the others).
  DriveImage(DriveKind kind, int sizeMiB, std::string daemonZone = "");
  ~DriveImage();
  DriveImage(const DriveImage&) = delete;
  DriveImage& operator=(const DriveImage&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Error() const { return error_; }
  DriveKind Kind() const { return kind_; }
  // The mount point, without a trailing separator.
  const std::string& MountPoint() const { return mountPoint_; }

  // The folder that holds the image and its mount points (a desktop's mount folder).
  const std::string& BaseFolder() const { return dir_.Path(); }
  // Unmounts (the loop device stays) and mounts the same image again at BaseFolder()/name,
  // as a desktop mounter that picks another name does. False (see Error()) when it did not.
  bool MountAgainAt(const std::string& name);
  // Unmounts, keeping the loop device for MountAgainAt.
  void Detach();

  // Pulls the drive: ends the FUSE process at once, as a removed stick ends its driver.
  void Pull();
  // Unmounts, waits for the FUSE process to finish writing, detaches the loop device.
  // Safe to call twice.
  void Unmount();
  // Checks the image without repairing it (after Unmount). status 0: clean.
  CommandResult Check() const;

 private:
  bool Mount();
  pid_t FindFusePid() const;

  DriveKind kind_;
  std::string daemonZone_;
  TempDir dir_;
  std::string image_, mountPoint_, loop_;
  pid_t fusePid_ = -1;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tess::test
