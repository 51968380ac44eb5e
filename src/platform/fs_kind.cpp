#include "platform/fs_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/paths.h"

namespace tess {

namespace {

// statfs f_type values (linux/magic.h and the file systems' own headers).
constexpr long kMsdosMagic = 0x4d44;        // vfat and msdos
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;     // the old read-only ntfs driver
constexpr long kNtfs3Magic = 0x7366746e;    // ntfs3
constexpr long kFuseMagic = 0x65735546;

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// True when the comma-separated options hold opt exactly.
bool HasOption(std::string_view options, std::string_view opt) {
  size_t i = 0;
  while (i <= options.size()) {
    size_t j = options.find(',', i);
    if (j == std::string_view::npos) j = options.size();
    if (options.substr(i, j - i) == opt) return true;
    i = j + 1;
  }
  return false;
}

// ntfs-3g keeps modes only with "permissions" (or a user mapping), and then lets the
// kernel check them: "default_permissions" in the super options.
FsKind NtfsKind(std::string_view superOptions) {
  return HasOption(superOptions, "default_permissions") ? FsKind::NtfsWithModes : FsKind::Ntfs;
}

// Reads the mount table line of device dev: its fstype, source and super options.
bool MountOf(dev_t dev, std::string& fsType, std::string& source, std::string& superOptions) {
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return false;
  char* line = nullptr;
  size_t cap = 0;
  bool found = false;
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (!found && getline(&line, &cap, f) > 0) {
    std::string_view l(line);
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    // id parent major:minor root mountpoint options [optional fields] - fstype source super
    size_t a = l.find(' '), b = a == std::string_view::npos ? a : l.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    size_t c = l.find(' ', b + 1);
    if (c == std::string_view::npos || l.substr(b + 1, c - b - 1) != want) continue;
    size_t dash = l.find(" - ", c);
    if (dash == std::string_view::npos) continue;
    std::string_view rest = l.substr(dash + 3);
    size_t s1 = rest.find(' ');
    size_t s2 = s1 == std::string_view::npos ? s1 : rest.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) continue;
    fsType = rest.substr(0, s1);
    source = rest.substr(s1 + 1, s2 - s1 - 1);
    superOptions = rest.substr(s2 + 1);
    found = true;
  }
  std::free(line);
  std::fclose(f);
  return found;
}

std::string BootSectorOf(const std::string& source) {
  if (source.empty() || source[0] != '/') return {};
  int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string sector(512, '\0');
  ssize_t n = pread(fd, sector.data(), sector.size(), 0);
  close(fd);
  if (n < 90) return {};
  sector.resize(static_cast<size_t>(n));
  return sector;
}

FsKind KindOfFuse(dev_t dev) {
  std::string fsType, source, superOptions;
  if (!MountOf(dev, fsType, source, superOptions)) return FsKind::Unix;
  return KindFromMount(fsType, source, superOptions,
                       fsType == "fuseblk" ? BootSectorOf(source) : std::string());
}

// The answer for a FUSE mount needs the mount table; a run asks for it on every copy, so
// it is kept for a second. The key holds the size figures too, because a device number
// is used again by the next mount.
struct CacheKey {
  dev_t dev;
  long type;
  unsigned long blocks, bsize;
  bool operator<(const CacheKey& o) const {
    return std::tie(dev, type, blocks, bsize) < std::tie(o.dev, o.type, o.blocks, o.bsize);
  }
};

FsKind KindOf(const struct stat& st, const struct statfs& sfs) {
  const long magic = static_cast<long>(sfs.f_type);
  if (magic != kFuseMagic) return KindFromMagic(magic);
  static std::mutex mutex;
  static std::map<CacheKey, std::pair<FsKind, std::chrono::steady_clock::time_point>> cache;
  const CacheKey key{st.st_dev, magic, static_cast<unsigned long>(sfs.f_blocks),
                     static_cast<unsigned long>(sfs.f_bsize)};
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && now - it->second.second < std::chrono::seconds(1))
      return it->second.first;
  }
  const FsKind kind = KindOfFuse(st.st_dev);
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() > 64) cache.clear();
  cache[key] = {kind, now};
  return kind;
}

}  // namespace

FsKind KindFromMagic(long fsMagic) {
  switch (fsMagic) {
    case kMsdosMagic: return FsKind::Fat;
    case kExfatMagic: return FsKind::ExFat;
    case kNtfsMagic:
    case kNtfs3Magic: return FsKind::Ntfs;
    default: return FsKind::Unix;
  }
}

FsKind KindFromMount(std::string_view fsType, std::string_view source,
                     std::string_view superOptions, std::string_view bootSector) {
  (void)source;
  if (fsType == "fuseblk") {
    // exfat-fuse and ntfs-3g both mount as plain "fuseblk": the volume tells.
    if (bootSector.size() >= 90) {
      if (bootSector.substr(3, 8) == "EXFAT   ") return FsKind::ExFat;
      if (bootSector.substr(3, 8) == "NTFS    ") return NtfsKind(superOptions);
      if (bootSector.substr(82, 5) == "FAT32" || bootSector.substr(54, 3) == "FAT")
        return FsKind::Fat;
    }
    // A block-device FUSE mount that cannot be read is one of the drive file systems
    // in practice: take the strictest rules, which lose nothing.
    return FsKind::Fat;
  }
  if (!fsType.starts_with("fuse.") && !fsType.starts_with("fuseblk.")) return FsKind::Unix;
  const std::string_view subtype = fsType.substr(fsType.find('.') + 1);
  if (Contains(subtype, "exfat")) return FsKind::ExFat;
  if (subtype == "fusefat") return FsKind::FuseFat;
  if (Contains(subtype, "fat") || Contains(subtype, "msdos")) return FsKind::Fat;
  if (Contains(subtype, "ntfs")) return NtfsKind(superOptions);
  return FsKind::Unix;
}

FsKind FsKindOfFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FsKind::Unix;
  return FsKindOfFd(fd, st);
}

FsKind FsKindOfFd(int fd, const struct stat& st) {
  struct statfs sfs;
  if (fstatfs(fd, &sfs) != 0) return FsKind::Unix;
  return KindOf(st, sfs);
}

FsKind FsKindOfPath(const std::string& path) noexcept {
  std::string p = path.empty() ? std::string(".") : path;
  for (;;) {
    struct stat st;
    struct statfs sfs;
    if (stat(p.c_str(), &st) == 0 && statfs(p.c_str(), &sfs) == 0) return KindOf(st, sfs);
    if (p == "/") return FsKind::Unix;
    p = WithoutTrailingSeps(std::move(p));
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return FsKind::Unix;
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
}

}  // namespace tess
