#include "platform/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest file name the common file systems hold (ext4, FAT long names, exFAT).
constexpr size_t kNameMax = 255;
// Names tried in one trash before giving up on it.
constexpr int kMaxAttempts = 1000;

std::string Join(const std::string& folder, const std::string& name) {
  return folder == kSepStr ? folder + name : folder + std::string(kSepStr) + name;
}

// "/" for a name at the top.
std::string ParentOf(const std::string& path) {
  const size_t p = path.rfind(kSep);
  return p == 0 || p == std::string::npos ? std::string(kSepStr) : path.substr(0, p);
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first n bytes of s or fewer, so that no UTF-8 character is cut.
std::string CutAt(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && IsContinuationByte(s[n])) --n;
  return s.substr(0, n);
}

void RemoveQuietly(FileSystem& fs, const std::string& path) {
  try {
    fs.DeleteFile(path);
  } catch (const ErrorValue&) {
    // An info file that cannot be removed names a file that is not in the trash; the
    // file manager shows such an entry as broken, which loses nothing.
  }
}

}  // namespace

TrashPlaces TrashPlacesFromEnvironment() {
  TrashPlaces places;
  auto absolute = [](const char* v) { return v != nullptr && v[0] == kSep; };
  if (const char* x = std::getenv("XDG_DATA_HOME"); absolute(x)) {
    places.dataHome = x;
  } else if (const char* h = std::getenv("HOME"); absolute(h)) {
    places.dataHome = std::string(h) + std::string(kSepStr) + ".local/share";
  }
  places.dataHome = WithoutTrailingSeps(std::move(places.dataHome));
  places.uid = static_cast<uint32_t>(getuid());
  places.clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return places;
}

std::string FormatDeletionDate(int64_t unixSeconds) {
  // The program's one local-time conversion, "yyyy/MM/dd HH:mm:ss", in the trash's form.
  std::string s = FormatDateTime(DateFromUnix(unixSeconds));
  for (char& c : s) {
    if (c == '/') c = '-';
    if (c == ' ') c = 'T';
  }
  return s;
}

std::string EncodeTrashPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string TrashName(const std::string& base, int attempt) {
  const size_t room = kNameMax - kInfoSuffix.size();
  // The extension stays, so that the file manager still shows the file's kind.
  const size_t dot = base.find('.', 1);
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
  const std::string number = attempt > 1 ? "." + std::to_string(attempt) : std::string();
  if (ext.size() + number.size() > room / 2) {
    stem = base;
    ext.clear();
  }
  return CutAt(stem, room - number.size() - ext.size()) + number + ext;
}

Trash::Trash(FileSystem& fs, TrashPlaces places) : fs_(fs), places_(std::move(places)) {
  if (!places_.clock) places_.clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

TrashedFile Trash::Put(const std::string& path) {
  return PutWith(path, nullptr, [&](const std::string& to) { return fs_.RenameNoReplace(path, to); });
}

TrashedFile Trash::Put(const FolderPin& pin, const std::string& rel) {
  // Nothing is looked up or made for a path that leads through a link: its folders
  // would be those of the place the link leads to.
  if (!fs_.FindOrdinaryFileBeneath(pin, rel, nullptr)) RaiseError(kErrFileNotFound);
  return PutWith(pin.Path() + rel, &pin, [&](const std::string& to) {
    return fs_.RenameBeneathNoReplace(pin, rel, to);
  });
}

TrashedFile Trash::PutLink(const FolderPin& pin, const std::string& rel) {
  if (!fs_.FindOrdinaryFileBeneath(pin, rel, nullptr)) RaiseError(kErrFileNotFound);
  return PutWith(pin.Path() + rel, &pin, [&](const std::string& to) {
    return fs_.LinkBeneathNoReplace(pin, rel, to);
  });
}

TrashedFile Trash::PutWith(const std::string& path, const FolderPin* pin,
                           const std::function<bool(const std::string&)>& mover) {
  const size_t p = path.rfind(kSep);
  if (p == std::string::npos || p + 1 == path.size()) RaiseError(kErrPathFileAccess);
  const std::string folder = p == 0 ? std::string(kSepStr) : path.substr(0, p);
  const std::string base = path.substr(p + 1);

  for (bool retried = false;; retried = true) {
    FileIdentity id;
    if (!fs_.StatIdentity(folder, id)) RaiseError(kErrPathNotFound);
    // Beneath a pin only the root's own path may hold links (a root may be one).
    std::string real;
    if (pin) {
      std::string root = pin->Path();
      root = WithoutTrailingSeps(std::move(root));
      real = RealFolder(root);
      if (folder.size() > root.size()) real = Join(real, folder.substr(root.size() + 1));
    } else {
      real = RealFolder(folder);
    }
    const Place place = PlaceFor(real, id.device);

    std::string original = Join(real, base);
    if (!place.topdir.empty()) {
      original = original.substr(WithSep(place.topdir).size());
    }
    const std::string info = "[Trash Info]\nPath=" + EncodeTrashPath(original) +
                             "\nDeletionDate=" + FormatDeletionDate(places_.clock()) + "\n";
    try {
      for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string name = TrashName(base, attempt);
        const std::string infoPath =
            place.folder + "/info/" + name + std::string(kInfoSuffix);
        if (!fs_.CreateNewFile(infoPath, info)) continue;
        bool moved = false;
        try {
          moved = mover(place.folder + "/files/" + name);
        } catch (const ErrorValue&) {
          RemoveQuietly(fs_, infoPath);
          throw;
        }
        if (moved) return {place.folder, name};
        // A file without an info file holds the name: take the next one.
        RemoveQuietly(fs_, infoPath);
      }
      RaiseError(kErrPathFileAccess);
    } catch (const ErrorValue& e) {
      // The trash's folders went away since this object found them (the trash was
      // emptied by a hand that removed them): look for the trash once more.
      if (e.Number() != kErrPathNotFound || retried || !fs_.FindOrdinaryFile(path, nullptr))
        throw;
      byDevice_.erase(id.device);
    }
  }
}

const std::string& Trash::RealFolder(const std::string& folder) {
  auto it = real_.find(folder);
  if (it != real_.end()) return it->second;
  std::string resolved;
  if (!fs_.RealPath(folder, resolved)) RaiseError(kErrPathNotFound);
  return real_.emplace(folder, std::move(resolved)).first->second;
}

const Trash::Place& Trash::PlaceFor(const std::string& realFolder, uint64_t device) {
  auto it = byDevice_.find(device);
  if (it != byDevice_.end()) return it->second;
  Place place = OnHomeDevice(device) ? HomePlace() : TopPlace(realFolder, device);
  return byDevice_.emplace(device, std::move(place)).first->second;
}

bool Trash::OnHomeDevice(uint64_t device) {
  if (!homeDeviceKnown_) {
    homeDeviceKnown_ = true;
    hasHome_ = false;
    if (!places_.dataHome.empty()) {
      // The trash may not exist yet: the nearest folder that does decides.
      std::string p = Join(places_.dataHome, "Trash");
      for (;;) {
        FileIdentity id;
        if (fs_.StatIdentity(p, id)) {
          homeDevice_ = id.device;
          hasHome_ = true;
          break;
        }
        if (p == kSepStr) break;
        p = ParentOf(p);
      }
    }
  }
  return hasHome_ && device == homeDevice_;
}

Trash::Place Trash::HomePlace() {
  const std::string folder = Join(places_.dataHome, "Trash");
  EnsurePath(folder);
  EnsureContents(folder);
  return {folder, std::string()};
}

// The mount point is the highest folder above the file that is still on its device.
Trash::Place Trash::TopPlace(const std::string& realFolder, uint64_t device) {
  std::string topdir = realFolder;
  while (topdir != kSepStr) {
    const std::string parent = ParentOf(topdir);
    FileIdentity id;
    if (!fs_.StatIdentity(parent, id) || id.device != device) break;
    topdir = parent;
  }
  const std::string uid = std::to_string(places_.uid);

  // The administrator's shared trash counts only when nobody can have swapped it for a
  // link or taken it over: a real folder with the sticky bit.
  const std::string shared = Join(topdir, ".Trash");
  EntryInfo e;
  if (fs_.InspectEntry(shared, e) && e.isFolder && !e.isLink && (e.mode & S_ISVTX) != 0) {
    const std::string own = Join(shared, uid);
    try {
      if (UsableOwnFolder(own)) {
        EnsureContents(own);
        return {own, topdir};
      }
    } catch (const ErrorValue&) {
      // Not ours to use: the per-user trash beside it is.
    }
  }
  const std::string own = Join(topdir, ".Trash-" + uid);
  if (!UsableOwnFolder(own)) RaiseError(kErrPermissionDenied);
  EnsureContents(own);
  return {own, topdir};
}

// The entry at path, made first (mode 0700) when missing. Raises 76 when it is still
// not there, the mapped error of a folder that cannot be made.
EntryInfo Trash::InspectOrMakePrivate(const std::string& path) {
  EntryInfo e;
  if (fs_.InspectEntry(path, e)) return e;
  try {
    fs_.MakePrivateFolder(path);
  } catch (const ErrorValue& err) {
    if (err.Number() != kErrPathFileAccess) throw;  // 75: made by another meanwhile
  }
  if (!fs_.InspectEntry(path, e)) RaiseError(kErrPathNotFound);
  return e;
}

// Makes path (mode 0700) when missing; true when it is then a real folder of ours.
bool Trash::UsableOwnFolder(const std::string& path) {
  const EntryInfo e = InspectOrMakePrivate(path);
  return e.isFolder && !e.isLink && e.owner == places_.uid;
}

void Trash::EnsureOwnFolder(const std::string& path) {
  const EntryInfo e = InspectOrMakePrivate(path);
  if (!e.isFolder || e.isLink) RaiseError(kErrPermissionDenied);
}

// Makes the missing folders of path, each with mode 0700 (the user's data folders).
void Trash::EnsurePath(const std::string& path) {
  if (fs_.FolderExists(path)) return;
  if (path != kSepStr) EnsurePath(ParentOf(path));
  try {
    fs_.MakePrivateFolder(path);
  } catch (const ErrorValue& err) {
    if (err.Number() != kErrPathFileAccess || !fs_.FolderExists(path)) throw;
  }
}

void Trash::EnsureContents(const std::string& trashFolder) {
  EnsureOwnFolder(Join(trashFolder, "files"));
  EnsureOwnFolder(Join(trashFolder, "info"));
}

}  // namespace tess
