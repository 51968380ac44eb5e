#include "engine/removal.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "profiles/profile_store.h"

namespace tess {

bool IsTrashFolder(const EngineContext& ctx, const std::string& parentPath,
                   const std::string& name) {
  if (name == ".Trash") return true;
  if (name.starts_with(".Trash-") && name.size() > 7 &&
      name.find_first_not_of("0123456789", 7) == std::string::npos)
    return true;
  if (name != "Trash") return false;
  const std::string dataHome =
      ctx.TrashSettings ? ctx.TrashSettings->dataHome : TrashPlacesFromEnvironment().dataHome;
  return !dataHome.empty() && parentPath + name == dataHome + "/Trash";
}

Removal::Removal(EngineContext& ctx) : ctx_(ctx) {
  if (ctx.Profile.ReadProfileValue(kPathSection, kTrashKey, "") == "0") return;
  trash_.emplace(ctx.FileSys, ctx.TrashSettings ? *ctx.TrashSettings : TrashPlacesFromEnvironment());
}

void Removal::Put(const FolderPin& pin, const std::string& rel) { Counted(trash_->Put(pin, rel)); }

void Removal::Counted(const TrashedFile& put) {
  ++trashed_;
  if (std::find(folders_.begin(), folders_.end(), put.trashFolder) == folders_.end())
    folders_.push_back(put.trashFolder);
}

bool Removal::Delete(const FolderPin& pin, const std::string& rel) {
  if (trash_) {
    try {
      Put(pin, rel);
      return false;
    } catch (const ErrorValue&) {
      // The file is still where it was (Put leaves it there on every failure): delete
      // it as a run without a trash does, which also reports a file that has gone.
    }
  }
  ctx_.FileSys.DeleteFileBeneath(pin, rel);
  return trash_.has_value();
}

bool Removal::SetAside(const FolderPin& pin, const std::string& rel) noexcept {
  if (!trash_) return false;
  try {
    if (!ctx_.FileSys.FindOrdinaryFileBeneath(pin, rel, nullptr) ||
        ctx_.FileSys.IsReadOnly(pin.Path() + rel))
      return false;
    // A second name in the trash keeps the file in place, and with it what the copy
    // carries over from the file it replaces (its mode); where the drive keeps no such
    // names, the file itself moves.
    try {
      aside_ = trash_->PutLink(pin, rel);
      linked_ = true;
      Counted(*aside_);
      return false;
    } catch (const LinkOnTheWay&) {
      throw;
    } catch (const ErrorValue&) {
    }
    aside_ = trash_->Put(pin, rel);
    linked_ = false;
    Counted(*aside_);
    return false;
  } catch (const ErrorValue&) {
    try {
      return ctx_.FileSys.FindOrdinaryFileBeneath(pin, rel, nullptr);
    } catch (const ErrorValue&) {
      return false;
    }
  }
}

void Removal::PutBack(const FolderPin& pin, const std::string& rel) noexcept {
  if (!aside_) return;
  const TrashedFile was = *std::exchange(aside_, std::nullopt);
  const std::string file = was.trashFolder + "/files/" + was.name;
  try {
    // A second name goes; a file moved goes back.
    if (linked_) {
      ctx_.FileSys.DeleteFile(file);
      ctx_.FileSys.DeleteFile(was.trashFolder + "/info/" + was.name + ".trashinfo");
      --trashed_;
    } else if (ctx_.FileSys.RenameNoReplace(file, pin.Path() + rel)) {
      ctx_.FileSys.DeleteFile(was.trashFolder + "/info/" + was.name + ".trashinfo");
      --trashed_;
    }
  } catch (const ErrorValue&) {
    // Still in the trash, with its info: nothing is lost.
  }
}

}  // namespace tess
