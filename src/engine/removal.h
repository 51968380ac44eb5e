#pragma once
// How a run removes what it deletes and the losing version that a conflict answer
// replaces: into the desktop's Trash of the file's own file system (platform/trash.h),
// so that a wrong answer can be undone from the file manager. A profile switches this
// off with Trash=0 in its Path section; then, and where no trash can take a file, the
// file is deleted (or replaced) for good, as a run did before there was a Trash.

#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "platform/trash.h"

namespace tess {

inline constexpr const char* kTrashKey = "Trash";

// The log line after a file's own line when no trash could take it.
inline constexpr const char* kLineDeletedForGood =
    "  ゴミ箱に移せなかったため、完全に削除しました";
inline constexpr const char* kLineReplacedForGood =
    "  ゴミ箱に移せなかったため、古い方は上書きで失われました";

// True for a folder that is a trash: a top-folder trash (".Trash", ".Trash-<digits>")
// anywhere, or the home trash. A listing leaves it out, so that what the run (or the
// file manager) put in a trash never comes back as files to synchronise.
// parentPath ends in the separator.
bool IsTrashFolder(const EngineContext& ctx, const std::string& parentPath,
                   const std::string& name);

class Removal {
 public:
  // Reads the profile's Trash key (absent or anything but "0": on).
  explicit Removal(EngineContext& ctx);

  // Removes the file rel beneath pin: into the trash, or deleted when the trash is off or
  // cannot take it. True when it was deleted for good although the trash is on. Raises
  // what DeleteFileBeneath raises (53 / 76 when the file or its folder is gone,
  // LinkOnTheWay for a link on the way).
  bool Delete(const FolderPin& pin, const std::string& rel);

  // Before a copy replaces the file rel beneath pin: moves that version into the trash.
  // True when the trash is on but could not take it (the copy then replaces it for
  // good). A file that is gone, read-only or behind a link is left to the copy (which
  // refuses a read-only target and a link). Never raises.
  bool SetAside(const FolderPin& pin, const std::string& rel) noexcept;
  // After the copy that SetAside made way for did not take its place: the version set
  // aside goes back where it was (never over a file that is there now), so that the
  // side is not left without the file. Forgets the last SetAside either way; call
  // Kept() instead when the copy took its place. Never raises.
  void PutBack(const FolderPin& pin, const std::string& rel) noexcept;
  void Kept() noexcept { aside_.reset(); }

  // The files put in a trash so far, and the trash folders that hold them, in the order
  // first used.
  size_t Trashed() const { return trashed_; }
  const std::vector<std::string>& TrashFolders() const { return folders_; }

 private:
  void Put(const FolderPin& pin, const std::string& rel);
  void Counted(const TrashedFile& put);

  EngineContext& ctx_;
  std::optional<Trash> trash_;
  std::optional<TrashedFile> aside_;  // where the last SetAside put its file ...
  bool linked_ = false;               // ... as a second name: the file stayed
  size_t trashed_ = 0;
  std::vector<std::string> folders_;
};

}  // namespace tess
