#include "engine/file_ops.h"

#include <string>
#include <string_view>
#include <vector>

#include "engine/removal.h"
#include "engine/report.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr std::string_view kListTag = "GetFileList>";
constexpr std::string_view kCryptTag = "Crypt>";

// Log lines for files the listing cannot take (see GetFileList).
constexpr const char* kCaseClashLine = "  大文字と小文字だけが違う同名のファイルがあるため同期しません";
constexpr const char* kUnstorableLine = "  この名前はプロファイルに記録できないため同期しません";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Version-control and build-output folders below the top level. The patterns need a
// separator before the name, so a folder directly under a root is still listed.
bool IsSkippedFolder(const std::string& relFolder) {
  static const std::string patterns[] = {
      std::string(kSepStr) + "CVS" + std::string(kSepStr),
      std::string(kSepStr) + "Debug" + std::string(kSepStr),
      std::string(kSepStr) + "Release" + std::string(kSepStr),
  };
  for (const auto& p : patterns)
    if (EndsWith(relFolder, p)) return true;
  return false;
}

// Bookkeeping files of a version-control system, compared exactly.
bool IsSkippedFile(const std::string& name) {
  return name == "vssver.scc" || name == "MSSCCPRJ.SCC";
}

std::string ErrorText(const ErrorValue& e) {
  return std::to_string(e.Number()) + ":" + e.Description();
}

// Tells a front end that shows progress which folder the listing has reached.
void ReportListing(EngineContext& ctx, const std::string& folder, size_t listed) noexcept {
  if (ctx.Progress) ctx.Progress->Report(RunPhase::Listing, listed, 0, folder);
}

}  // namespace

void GetFileList(EngineContext& ctx, FileList& list, const std::string& root,
                 const std::string& relFolder) {
  if (IsSkippedFolder(relFolder)) return;
  try {
    // The root itself is never looked up: its key would be the empty text.
    if (!relFolder.empty() &&
        ctx.Profile.ReadProfileValue(kStampSection, relFolder, "0") == "1")
      return;

    ReportListing(ctx, root + relFolder, list.Count());
    std::vector<std::string> subfolders, files;
    std::vector<int64_t> lastWrites;
    ctx.FileSys.ListFolderWithTimes(root + relFolder, subfolders, files, lastWrites);

    for (const auto& name : subfolders) {
      if (IsTrashFolder(ctx, root + relFolder, name)) continue;
      GetFileList(ctx, list, root, relFolder + name + std::string(kSepStr));
    }

    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = files[i];
      if (IsSkippedFile(name)) continue;
      std::string rel = relFolder + name;
      // A file whose path cannot be a profile key could never carry a stamp, and every
      // run would copy it again; the second of two names that differ in case alone
      // cannot enter the list. Neither is dropped without a word.
      if (!IsStorableKey(rel)) {
        AddLogLine(ctx.Log, rel + kUnstorableLine);
        continue;
      }
      if (!list.Add(rel, lastWrites[i])) AddLogLine(ctx.Log, rel + kCaseClashLine);
    }
  } catch (const ErrorValue& e) {
    RaiseTagged(e, kListTag);
  }
}

void TransferFile(EngineContext& ctx, const std::string& source, const std::string& target,
                  int direction) {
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
        if (direction == 0)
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
                  const std::string& rel, int direction) {
  if (!ctx.CryptKey.empty()) return TransferFile(ctx, from.Path() + rel, to.Path() + rel, direction);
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
  for (;;) {
    try {
      ctx.FileSys.MakeFolderBeneath(root, folder);
      return true;
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrPathNotFound) {
        ctx.Prompt.MessageBox(ErrorText(e), kAppTitle, MsgIcon::None, MsgButtons::Ok);
        return false;
      }
    }
    if (!MakeFolderPath(ctx, root, folder.substr(0, folder.size() - 1))) return false;
  }
}

bool MakeFolderPath(EngineContext& ctx, const std::string& path) {
  std::string folder = FolderPartWithSep(path);
  if (folder.empty()) {
    // Nothing is left to make (the top of the path does not exist).
    ctx.Prompt.MessageBox(
        std::to_string(kErrPathNotFound) + ":" + DescriptionOf(kErrPathNotFound),
        kAppTitle, MsgIcon::None, MsgButtons::Ok);
    return false;
  }
  for (;;) {
    try {
      ctx.FileSys.MakeFolder(folder);
      return true;
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrPathNotFound) {
        ctx.Prompt.MessageBox(ErrorText(e), kAppTitle, MsgIcon::None, MsgButtons::Ok);
        return false;
      }
    }
    // The parent is missing: make it, then this folder once more. The inner path is
    // shorter, so the recursion ends; a parent that exists ends it with 75.
    if (!MakeFolderPath(ctx, folder.substr(0, folder.size() - 1))) return false;
  }
}

void SyncFileDate(EngineContext& ctx, const std::string& source, const std::string& target) {
  try {
    FileTimes times;
    if (!ctx.FileSys.GetFileTimes(source, times)) return;
    // A read-only target cannot be opened for writing: its times stay as they are.
    if (ctx.FileSys.IsReadOnly(target)) return;
    ctx.FileSys.SetFileTimes(target, times);
  } catch (const ErrorValue& e) {
    ctx.Prompt.MessageBox(ErrorText(e), "SyncFileDate", MsgIcon::Critical, MsgButtons::Ok);
  }
}

}  // namespace tess
