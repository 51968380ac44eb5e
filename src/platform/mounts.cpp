/*
 * Turns the text of the kernel's mount table into entries, answers questions about paths against
 * them, names the drive behind a device, and watches the table for changes. The path look-ups work
 * on the caller's entry list and touch no disk, so their answers are as old as the last
 * ReadMountTable. A device is probed through libblkid first, and the udev links fill in when that
 * yields no UUID. MountWatch keeps the last text it read and decides by comparing it with a fresh
 * one; the descriptor only shortens the wait.
 */
#include "platform/mounts.h"

#include <blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace tess {

namespace {

// The kernel writes blanks, tabs, line breaks and backslashes in a path as "\ooo".
std::string Unescaped(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits in one byte: "\040" gives 0*64 + 4*8 + 0 =
    // 32, a blank. A backslash without three such digits is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string UserName() {
  if (const struct passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
    return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  free(r);
  return out;
}

// udev names a link after the value with "\xHH" for bytes it does not keep.
std::string UdevDecoded(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Both digits are checked before std::stoi sees them, so it cannot throw here; "\x20" becomes
    // byte 32.
    if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The name of the link in folder that leads to device, decoded; empty when none does.
std::string LinkNameFor(const char* folder, const std::string& device) {
  DIR* dir = opendir(folder);
  if (!dir) return {};
  std::string found;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // Both sides are resolved paths, so device must already have gone through Real. A dangling
    // link resolves to an empty string and matches no device.
    if (Real(std::string(folder) + "/" + e->d_name) == device) {
      found = UdevDecoded(e->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

DrivePlaces DrivePlacesFromEnvironment() {
  DrivePlaces places;
  if (const char* table = std::getenv("TESS_MOUNTINFO"); table && *table) places.MountTable = table;
  // Being set is enough: an empty value gives no media folders at all instead of the defaults.
  // Relative entries are dropped.
  if (const char* dirs = std::getenv("TESS_MEDIA_DIRS"); dirs) {
    std::stringstream s(dirs);
    for (std::string d; std::getline(s, d, ':');)
      if (!d.empty() && d.front() == kSep) places.MediaFolders.push_back(WithoutTrailingSeps(d));
    return places;
  }
  if (const std::string user = UserName(); !user.empty()) {
    places.MediaFolders = {"/media/" + user, "/run/media/" + user};
  }
  return places;
}

std::vector<MountEntry> ReadMountTable(const std::string& path) {
  std::vector<MountEntry> mounts;
  std::istringstream in(ReadAll(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string id, parent, dev, root, point, options, field;
    if (!(s >> id >> parent >> dev >> root >> point >> options)) continue;
    // The number of optional fields varies from line to line, so the lone "-" is the only way to
    // find the file system type.
    while (s >> field && field != "-") {
    }
    MountEntry m;
    // Undone only after the line is split, since a decoded blank would otherwise cut the path in
    // two.
    m.mountPoint = WithoutTrailingSeps(Unescaped(point));
    s >> m.fsType >> m.source;
    m.source = Unescaped(m.source);
    if (!m.mountPoint.empty() && m.mountPoint.front() == kSep) mounts.push_back(std::move(m));
  }
  return mounts;
}

// The result points into mounts and lasts only as long as that vector is left unchanged.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  const std::string p = WithSep(path);
  // A later entry on the same point is mounted over the earlier one.
  for (const MountEntry& m : mounts) {
    if (p.starts_with(WithSep(m.mountPoint)) &&
        (!best || m.mountPoint.size() >= best->mountPoint.size()))
      best = &m;
  }
  return best;
}

bool IsMountPoint(const std::vector<MountEntry>& mounts, const std::string& folder) {
  const std::string f = WithoutTrailingSeps(folder);
  for (const MountEntry& m : mounts)
    if (m.mountPoint == f) return true;
  return false;
}

std::string MediaLevelOf(const DrivePlaces& places, const std::string& folder) {
  const std::string f = WithSep(folder);
  for (const std::string& media : places.MediaFolders) {
    const std::string base = WithSep(media);
    if (!f.starts_with(base) || f.size() == base.size()) continue;
    // With "/media/u/STICK/work/" and base "/media/u/" (9 characters), the search starts at 9 and
    // stops at 14, which leaves "/media/u/STICK".
    const size_t end = f.find(kSep, base.size());
    return f.substr(0, end);
  }
  return {};
}

DriveLabel IdentifyDevice(const std::string& source) {
  DriveLabel id;
  if (!source.starts_with("/dev/")) return id;
  if (blkid_probe pr = blkid_new_probe_from_filename(source.c_str())) {
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(pr) == 0) {
      const char* value = nullptr;
      size_t len = 0;
      // The value belongs to the probe, so it is copied into id before the probe is freed.
      if (blkid_probe_lookup_value(pr, "UUID", &value, &len) == 0 && value) id.uuid = value;
      if (blkid_probe_lookup_value(pr, "LABEL", &value, &len) == 0 && value) id.label = value;
    }
    blkid_free_probe(pr);
    // The UUID alone decides: a label found without one is replaced below by what the links say,
    // even if that is empty.
    if (!id.uuid.empty()) return id;
  }
  // Without read access to the device: the links that udev made from the same probe.
  const std::string device = Real(source);
  if (device.empty()) return id;
  id.uuid = LinkNameFor("/dev/disk/by-uuid", device);
  id.label = LinkNameFor("/dev/disk/by-label", device);
  return id;
}

MountWatch::MountWatch(std::string table) : table_(std::move(table)) {
  // Opened before the first snapshot, so that a mount made between the two steps still flags the
  // descriptor.
  fd_ = open(table_.c_str(), O_RDONLY | O_CLOEXEC);
  last_ = ReadAll(table_);
}

MountWatch::~MountWatch() {
  if (fd_ >= 0) close(fd_);
}

bool MountWatch::Changed() {
  if (fd_ >= 0) {
    // Reading the kernel's table through the watched descriptor clears its flag.
    char buf[4096];
    (void)lseek(fd_, 0, SEEK_SET);
    while (read(fd_, buf, sizeof buf) > 0) {
    }
  }
  std::string now = ReadAll(table_);
  // A mount undone between two calls leaves the same text and is not reported. A table that can no
  // longer be read counts as empty, hence as a change.
  if (now == last_) return false;
  last_ = std::move(now);
  return true;
}

bool MountWatch::WaitChanged(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked at before the time is checked, so a timeout of zero or less still gets one look.
    if (Changed()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now()).count();
    // The wait below is cut into slices of at most 500 ms: without a flag, 1200 ms left becomes
    // about 500, 500 and 200. What poll returns does not matter, because Changed decides on the
    // next round.
    if (left <= 0) return false;
    // A table that is an ordinary file never flags: the wait is then a pause between looks.
    struct pollfd p = {fd_, POLLPRI, 0};
    (void)poll(&p, fd_ >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left, 500)));
  }
}

}  // namespace tess
