#include "engine/file_ops.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/tree_listing.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr std::string_view kCryptTag = "Crypt>";

// Makes folder (ending in the separator) with make. When its parent is missing, makes
// that with makeParent (given folder without its last separator, so that its own folder
// part is the parent), then this folder once more: the inner path is shorter, so the
// recursion ends, and a parent that exists ends it with 75. Any other failure is shown
// ("number:description") and gives false.
template <class Make, class MakeParent>
bool MakeThenParents(EngineContext& ctx, const std::string& folder, Make&& make,
                     MakeParent&& makeParent) {
  for (;;) {
    try {
      make(folder);
      return true;
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrPathNotFound) {
        ctx.Prompt.MessageBox(e.what(), kAppTitle, MsgIcon::None, MsgButtons::Ok);
        return false;
      }
    }
    if (!makeParent(folder.substr(0, folder.size() - 1))) return false;
  }
}

}  // namespace

void GetFileList(EngineContext& ctx, FileList& list, const std::string& root,
                 const std::string& relFolder) {
  ListTreeInto(ctx, list, root, relFolder, ListThreadsFor(ctx));
}

void TransferFile(EngineContext& ctx, const std::string& source, const std::string& target,
                  Towards direction) {
  if (ctx.CryptKey.empty()) {
    try {
      ctx.FileSys.CopyFile(source, target);
    } catch (const ErrorValue& e) {
      RaiseTagged(e, kCryptTag);
    }
    return;
  }

  try {
    if (ctx.Cipher == nullptr) RaiseError(kErrObjectNotSet);
    bool retried = false;
    for (;;) {
      // The component takes its arguments by reference; it gets copies, so that what it
      // does to them cannot change the folder made or the file whose times are set.
      std::string src = source, dst = target;
      try {
        if (direction == Towards::Removable)
          ctx.Cipher->EncryptFile(src, dst);
        else
          ctx.Cipher->DecryptFile(src, dst);
        break;
      } catch (const ErrorValue& e) {
        if (e.Number() != kErrCipherNoFolder || retried) throw;
        retried = true;
        MakeFolderPath(ctx, target);
      }
    }
  } catch (const ErrorValue& e) {
    RaiseTagged(e, kCryptTag);
  }
  SyncFileDate(ctx, source, target);
}

void TransferFile(EngineContext& ctx, const FolderPin& from, const FolderPin& to,
                  const std::string& rel, Towards direction) {
  if (!ctx.CryptKey.empty()) {
    // The component goes by path: no link may lie on the way in either tree.
    ctx.FileSys.FindOrdinaryFileBeneath(from, rel, nullptr);
    ctx.FileSys.FindOrdinaryFileBeneath(to, rel, nullptr);
    return TransferFile(ctx, from.Path() + rel, to.Path() + rel, direction);
  }
  try {
    ctx.FileSys.CopyFileBeneath(from, to, rel);
  } catch (const LinkOnTheWay&) {
    throw;  // the run leaves the file out and goes on
  } catch (const ErrorValue& e) {
    RaiseTagged(e, kCryptTag);
  }
}

bool MakeFolderPath(EngineContext& ctx, const FolderPin& root, const std::string& rel) {
  const std::string folder = FolderPartWithSep(rel);
  // The root itself: it exists, so making it fails as for any existing folder.
  if (folder.empty()) return MakeFolderPath(ctx, root.Path());
  return MakeThenParents(
      ctx, folder, [&](const std::string& f) { ctx.FileSys.MakeFolderBeneath(root, f); },
      [&](const std::string& parent) { return MakeFolderPath(ctx, root, parent); });
}

bool MakeFolderPath(EngineContext& ctx, const std::string& path) {
  std::string folder = FolderPartWithSep(path);
  if (folder.empty()) {
    // Nothing is left to make (the top of the path does not exist).
    ctx.Prompt.MessageBox(TableError(kErrPathNotFound).what(), kAppTitle, MsgIcon::None,
                          MsgButtons::Ok);
    return false;
  }
  return MakeThenParents(
      ctx, folder, [&](const std::string& f) { ctx.FileSys.MakeFolder(f); },
      [&](const std::string& parent) { return MakeFolderPath(ctx, parent); });
}

void SyncFileDate(EngineContext& ctx, const std::string& source, const std::string& target) {
  try {
    FileTimes times;
    if (!ctx.FileSys.GetFileTimes(source, times)) return;
    // A read-only target cannot be opened for writing: its times stay as they are.
    if (ctx.FileSys.IsReadOnly(target)) return;
    ctx.FileSys.SetFileTimes(target, times);
  } catch (const ErrorValue& e) {
    ctx.Prompt.MessageBox(e.what(), "SyncFileDate", MsgIcon::Critical, MsgButtons::Ok);
  }
}

bool RemoveEmptiedFolders(FileSystem& fs, const FolderPin& root, std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  bool removed = false;
  for (const std::string& f : folders) {
    try {
      fs.RemoveEmptyFolderBeneath(root, f);
      removed = true;
    } catch (...) {
      // Not empty (a file kept, or one the listing does not show): it stays.
    }
  }
  return removed;
}

}  // namespace tess
