#pragma once
// The desktop's Trash in the freedesktop.org layout that file managers share, so that a
// file the program removes can be listed and put back by the file manager.
//
// A file on the file system of the user's data folder goes to the home trash,
// $XDG_DATA_HOME/Trash (default ~/.local/share/Trash). A file on another file system
// (a removable drive) goes to the trash at the top folder of its mount point: the shared
// $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, else
// $topdir/.Trash-$uid, made with mode 0700 when missing. Each trash holds files/NAME and
// info/NAME.trashinfo:
//     [Trash Info]
//     Path=<original path, percent-encoded; absolute in the home trash, relative to
//           $topdir in a top-folder trash>
//     DeletionDate=YYYY-MM-DDThh:mm:ss   (local time)
// The info file is made first (exclusively, so that two programs never take one name),
// then the file is renamed into files/. The rename stays within one file system, so it
// costs what an unlink costs and a kill leaves the file either where it was or in the
// trash; nothing is ever copied across file systems.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace tess {

struct TrashPlaces {
  std::string dataHome;  // absolute, no trailing separator; the home trash is in it
  uint32_t uid = 0;      // names the top-folder trashes
  std::function<int64_t()> clock;  // unix seconds, for DeletionDate
};

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; the real user id
// and the system clock. dataHome is empty when neither variable helps.
TrashPlaces TrashPlacesFromEnvironment();

// Where one file went: trashFolder + "/files/" + name, and its info file
// trashFolder + "/info/" + name + ".trashinfo".
struct TrashedFile {
  std::string trashFolder;
  std::string name;
};

class Trash {
 public:
  Trash(FileSystem& fs, TrashPlaces places);

  // Moves the file at path (absolute) into the trash of its own file system. Raises when
  // no trash can take it (a trash folder that cannot be made or fails its checks, a full
  // or read-only drive for the info file, a file system without rename, EXDEV): the
  // file is then where it was and no info file of it stays. Raises 53 / 76 when the file
  // or its folder is gone.
  TrashedFile Put(const std::string& path);

  // Put of the file rel beneath pin, which is moved without following a link on its
  // way (raises LinkOnTheWay for one).
  TrashedFile Put(const FolderPin& pin, const std::string& rel);
  // As Put beneath pin, but the trash gets a second name (a hard link) of the file and
  // the file stays where it is, for a caller about to replace it by renaming a new file
  // over it (never by writing into it). Raises as Put, and where the file system keeps
  // no hard links.
  TrashedFile PutLink(const FolderPin& pin, const std::string& rel);

 private:
  struct Place {
    std::string folder;  // the trash folder
    std::string topdir;  // empty for the home trash: Path is then absolute
  };
  // mover(to): moves the file to the path to; false when to exists.
  // pin: the path is pin's path + a relative path without links.
  TrashedFile PutWith(const std::string& path, const FolderPin* pin,
                      const std::function<bool(const std::string&)>& mover);
  const Place& PlaceFor(const std::string& realFolder, uint64_t device);
  Place HomePlace();
  Place TopPlace(const std::string& realFolder, uint64_t device);
  EntryInfo InspectOrMakePrivate(const std::string& path);
  bool UsableOwnFolder(const std::string& path);
  void EnsureOwnFolder(const std::string& path);
  void EnsurePath(const std::string& path);
  void EnsureContents(const std::string& trashFolder);
  bool OnHomeDevice(uint64_t device);
  const std::string& RealFolder(const std::string& folder);

  FileSystem& fs_;
  TrashPlaces places_;
  std::map<uint64_t, Place> byDevice_;        // trashes found in this object's life
  std::map<std::string, std::string> real_;   // folder -> its resolved path
  bool homeDeviceKnown_ = false, hasHome_ = false;
  uint64_t homeDevice_ = 0;
};

// "YYYY-MM-DDThh:mm:ss" of unix seconds in local time.
std::string FormatDeletionDate(int64_t unixSeconds);

// The path with every byte but A-Z a-z 0-9 - _ . ~ / written as %XX (URL escaping).
std::string EncodeTrashPath(std::string_view path);

// The name a file of base name takes in a trash on the nth try (1: base itself; then
// "name.2.ext" as desktop file managers do), cut so that "NAME.trashinfo" still fits a
// 255-byte file name; never cut inside a UTF-8 character.
std::string TrashName(const std::string& base, int attempt);

}  // namespace tess
