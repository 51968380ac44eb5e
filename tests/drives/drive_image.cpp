/*
 * Makes a small file system image, attaches it to a loop device and mounts it through a FUSE
 * driver, with outside programs doing the work. ToolsFor picks the command lines for a kind of
 * drive, and RunCommand runs them and collects status and output. The constructor goes through
 * image, loop device and mount in that order, and Unmount undoes them in reverse. The loop device
 * name, mount point and driver pid are the state that the later calls share. Check reads the image
 * file itself, so it belongs after Unmount.
 */
#include "drives/drive_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tess::test {

namespace {

// Looks in four fixed system folders, not in PATH.
bool OnPath(const std::string& tool) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    if (access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Each list is a whole argv whose first element is the program name, which CannotMount looks up
// and the error texts quote.
struct Tools {
  std::vector<std::string> make, mount, check;
};

// The maker and the checker work on the image file, the driver on the loop device. Callers pass
// empty strings for the paths that their command does not use.
Tools ToolsFor(DriveKind kind, const std::string& image, const std::string& loop,
               const std::string& mountPoint) {
  switch (kind) {
    case DriveKind::Fat32:
      return {{"mkfs.vfat", "-F", "32", image}, {"fusefat", "-o", "rw+", loop, mountPoint},
              {"fsck.vfat", "-n", image}};
    case DriveKind::ExFat:
      return {{"mkfs.exfat", image}, {"mount.exfat-fuse", loop, mountPoint},
              {"fsck.exfat", "-n", image}};
    case DriveKind::Ntfs:
      return {{"mkntfs", "-F", "-Q", image}, {"ntfs-3g", loop, mountPoint},
              {"ntfsfix", "-n", image}};
  }
  return {};
}

// What a file of /proc holds; empty when it cannot be read. A process may end between the
// open and the read (ESRCH), which the stream library reports by throwing.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The fifth field of a mountinfo line is the mount point. The kernel writes a space in it as \040,
// so only a path without such characters can match.
bool IsMountPoint(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string id, parent, dev, root, point;
    s >> id >> parent >> dev >> root >> point;
    if (point == path) return true;
  }
  return false;
}

// True while pid runs; a zombie (the driver has ended, nobody has reaped it yet) is gone.
bool Alive(pid_t pid) {
  // Signal 0 only probes. The guard matters because kill takes 0 and negative numbers as groups of
  // processes, and -1 here means that no driver is known.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may hold some itself, so the last one counts. In
  // "812 (ntfs-3g) Z" it is at index 12 and the state letter at 14. An unreadable stat counts as
  // alive, and the next poll decides.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Waits up to seconds for pid to end (it is not our child: the FUSE process detaches).
bool WaitGone(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (Alive(pid)) {
    // A zombie child of ours (a driver that did not detach) must be reaped.
    (void)waitpid(pid, nullptr, WNOHANG);
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

// The drive tests use these as parameter names too, where gtest takes only letters, digits and
// underscores.
const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::Fat32: return "FAT32";
    case DriveKind::ExFat: return "exFAT";
    case DriveKind::Ntfs: return "NTFS";
  }
  return "?";
}

// argv must hold at least the program name, which execvp looks up in PATH.
CommandResult RunCommand(const std::vector<std::string>& argv, const char* tz) {
  CommandResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps its output while
    // the original pipe ends close at exec.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (tz) setenv("TZ", tz, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // A program that cannot be started gives status 127; -1 stands for a failed pipe or fork, or
    // death by a signal.
    _exit(127);
  }
  // While the parent held this write end, the read loop below would never see the end of the
  // output.
  close(fds[1]);
  char buf[4096];
  // Reading comes before waitpid, as a child that fills the pipe would otherwise block and never
  // exit.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string DriveImage::CannotMount(DriveKind kind) {
  if (geteuid() != 0) return "needs root to attach loop devices and mount";
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "no usable /dev/fuse";
  close(fd);
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop device (/dev/loop-control)";
  Tools tools = ToolsFor(kind, "", "", "");
  for (const auto* list : {&tools.make, &tools.mount, &tools.check}) {
    if (!OnPath((*list)[0]))
      return (*list)[0] + " is not installed (scripts/install-deps.sh test)";
  }
  for (const char* tool : {"losetup", "umount"}) {
    if (!OnPath(tool)) return std::string(tool) + " is not installed";
  }
  return {};
}

// A failed step sets error_ and returns instead of throwing, so the destructor still runs and
// undoes the steps already taken.
DriveImage::DriveImage(DriveKind kind, int sizeMiB, std::string daemonZone)
    : kind_(kind), daemonZone_(std::move(daemonZone)) {
  image_ = dir_ / "drive.img";
  mountPoint_ = dir_ / "mnt";
  if (mkdir(mountPoint_.c_str(), 0755) != 0) {
    error_ = "cannot make the mount point";
    return;
  }
  {
    int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The size is in MiB: 40 << 20 gives 41943040 bytes, set without writing any data.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(sizeMiB) << 20) != 0) {
      if (fd >= 0) close(fd);
      error_ = "cannot make the image file";
      return;
    }
    close(fd);
  }
  Tools tools = ToolsFor(kind, image_, "", "");
  CommandResult made = RunCommand(tools.make);
  if (made.status != 0) {
    error_ = tools.make[0] + " failed: " + made.output;
    return;
  }
  CommandResult attached = RunCommand({"losetup", "--find", "--show", image_});
  if (attached.status != 0) {
    error_ = "losetup failed: " + attached.output;
    return;
  }
  // losetup prints the device name and a newline: "/dev/loop7\n" becomes "/dev/loop7".
  loop_ = attached.output.substr(0, attached.output.find('\n'));
  mounted_ = Mount();
}

bool DriveImage::Mount() {
  Tools tools = ToolsFor(kind_, image_, loop_, mountPoint_);
  // fusefat writes FAT times from UTC but reads them back in the local zone: a copy's
  // time would come back hours off in any other zone. Run it in UTC, as a user must.
  const char* zone = !daemonZone_.empty()          ? daemonZone_.c_str()
                     : kind_ == DriveKind::Fat32 ? "UTC"
                                                 : nullptr;
  CommandResult r = RunCommand(tools.mount, zone);
  // The mount table decides, not the exit status, which only goes into the error text. 250 waits
  // of 20 ms allow about 5 seconds.
  for (int i = 0; i < 250 && !IsMountPoint(mountPoint_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!IsMountPoint(mountPoint_)) {
    error_ = tools.mount[0] + " did not mount (" + std::to_string(r.status) + "): " + r.output;
    return false;
  }
  fusePid_ = FindFusePid();
  return true;
}

// The FUSE process is the one whose command line names our (unique) mount point.
pid_t DriveImage::FindFusePid() const {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (struct dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips the entries of /proc that are not process numbers, and process 1.
    if (*end != '\0' || pid <= 1) continue;
    const std::string cmdline = ReadProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    size_t pos = 0;
    while (pos < cmdline.size()) {
      size_t z = cmdline.find('\0', pos);
      if (z == std::string::npos) z = cmdline.size();
      // Arguments are compared whole, so a mount point "/x/mnt" does not match "/x/mnt2".
      if (cmdline.compare(pos, z - pos, mountPoint_) == 0) {
        found = static_cast<pid_t>(pid);
        break;
      }
      pos = z + 1;
    }
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

// The mount entry, the loop device and mounted_ stay as they are, so Ok() remains true until
// Detach or Unmount.
void DriveImage::Pull() {
  if (Alive(fusePid_)) {
    kill(fusePid_, SIGKILL);
    WaitGone(fusePid_, 5);
  }
}

void DriveImage::Detach() {
  if (IsMountPoint(mountPoint_)) {
    // A busy mount refuses the plain umount; the lazy one takes it out of the tree at once.
    if (RunCommand({"umount", mountPoint_}).status != 0)
      (void)RunCommand({"umount", "-l", mountPoint_});
  }
  // The driver writes what it still holds when it is unmounted: wait for it.
  if (Alive(fusePid_) && !WaitGone(fusePid_, 10)) {
    kill(fusePid_, SIGKILL);
    WaitGone(fusePid_, 5);
  }
  // Forgetting the pid keeps a later call from signalling another process that got the same
  // number.
  fusePid_ = -1;
  mounted_ = false;
}

bool DriveImage::MountAgainAt(const std::string& name) {
  Detach();
  if (loop_.empty()) {
    error_ = "the loop device is gone";
    return false;
  }
  // MountPoint() changes here, so paths built from the old one must be built again.
  mountPoint_ = dir_ / name;
  if (mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
    error_ = "cannot make the mount point " + mountPoint_;
    return false;
  }
  mounted_ = Mount();
  return mounted_;
}

// The driver has to let go of the loop device before it is detached. Clearing loop_ makes a second
// call skip losetup and MountAgainAt refuse.
void DriveImage::Unmount() {
  Detach();
  if (!loop_.empty()) {
    (void)RunCommand({"losetup", "-d", loop_});
    loop_.clear();
  }
  mounted_ = false;
}

CommandResult DriveImage::Check() const {
  return RunCommand(ToolsFor(kind_, image_, "", "").check);
}

DriveImage::~DriveImage() {
  Unmount();
  // The mount point must be empty and unmounted before the folder goes.
  if (IsMountPoint(mountPoint_)) (void)RunCommand({"umount", "-l", mountPoint_});
}

}  // namespace tess::test
