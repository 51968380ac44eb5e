/*
 * Helps when the removable drive is short of space, by offering to delete for good what lies in
 * its trash. OwnDriveTrashEntries finds the user's trash at or above the root and keeps the
 * entries whose recorded path lies below that root; OfferToEmptyDriveTrash adds up their sizes,
 * logs them, asks, and deletes on a yes. Both swallow exceptions, so a failure here does not reach
 * the caller.
 */
#include "engine/drive_full.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "engine/report.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace tess {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Returns -1 for anything but a hex digit, which the decoder tests before it uses the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The Path value of an info file, %XX decoded; empty when there is none.
std::string OriginalPathOf(const std::string& info) {
  // The newline in the pattern makes the key match only at the start of a line, below the file's
  // header line. The 6 added next is the pattern's length.
  const size_t at = info.find("\nPath=");
  if (at == std::string::npos) return {};
  const size_t begin = at + 6;
  size_t end = info.find('\n', begin);
  if (end == std::string::npos) end = info.size();
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    // A % without two hex digits after it is kept as it stands: "a%20b" becomes "a b", while
    // "100%" stays "100%".
    if (info[i] == '%' && i + 2 < end && HexValue(info[i + 1]) >= 0 && HexValue(info[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(info[i + 1]) * 16 + HexValue(info[i + 2]));
      i += 2;
    } else {
      out += info[i];
    }
  }
  return out;
}

}  // namespace

// Steps are of 1024, with one decimal: 1536 gives "1.5 KB" and 0 gives "0.0 KB".
std::string SizeText(uint64_t bytes) {
  char buf[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024);
  } else if (bytes < uint64_t{1024} * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1024 * 1024 * 1024));
  }
  return buf;
}

std::vector<DriveTrashEntry> OwnDriveTrashEntries(EngineContext& ctx,
                                                  const std::string& removableRoot) noexcept {
  std::vector<DriveTrashEntry> out;
  try {
    FileSystem& fs = ctx.FileSys;
    std::string root;
    // Links are resolved first, so that the climb through the parent folders follows the real
    // path.
    if (!fs.RealPath(WithoutTrailingSeps(removableRoot), root)) return out;
    const uint32_t uid = ctx.TrashSettings ? ctx.TrashSettings->uid : static_cast<uint32_t>(getuid());
    const std::string uidText = std::to_string(uid);
    // The top folder is the nearest folder at or above the root that holds the trash.
    for (std::string top = root; !top.empty();) {
      // The first trash with an info folder ends the search, even if none of its entries qualify.
      for (const std::string& trash :
           {top + "/.Trash/" + uidText, top + "/.Trash-" + uidText}) {
        if (!fs.FolderExists(trash + "/info")) continue;
        std::vector<FolderEntry> entries;
        fs.ListFolderEntries(trash + "/info", entries);
        for (const FolderEntry& e : entries) {
          if (e.kind != EntryKind::File || !e.name.ends_with(kInfoSuffix)) continue;
          DriveTrashEntry entry;
          entry.info = trash + "/info/" + e.name;
          std::string text;
          if (!fs.ReadWholeFile(entry.info, text, nullptr)) continue;
          const std::string original = top + "/" + OriginalPathOf(text);
          // The added slash keeps a sibling such as "work2" from passing as part of "work".
          if (!original.starts_with(root + "/")) continue;
          // "a.txt.trashinfo" describes "files/a.txt". An info file whose partner is gone is
          // dropped below.
          entry.file = trash + "/files/" + e.name.substr(0, e.name.size() - kInfoSuffix.size());
          FileIdentity id;
          if (!fs.StatIdentity(entry.file, id)) continue;
          entry.size = id.size;
          out.push_back(std::move(entry));
        }
        return out;
      }
      const size_t slash = top.rfind('/');
      top = slash == std::string::npos ? std::string() : top.substr(0, slash);
    }
  } catch (...) {
    // Whatever cannot be looked at is not offered.
  }
  return out;
}

void OfferToEmptyDriveTrash(EngineContext& ctx, const std::string& removableRoot) noexcept {
  try {
    const std::vector<DriveTrashEntry> entries = OwnDriveTrashEntries(ctx, removableRoot);
    uint64_t total = 0;
    for (const DriveTrashEntry& e : entries) total += e.size;
    const std::string held = std::to_string(entries.size()) + " 個（" + SizeText(total) + "）";
    AddLogLine(ctx.Log, "リムーバブルのドライブのゴミ箱に、同期で移したファイルが " + held +
                            "あります（ゴミ箱に移しても空き容量は増えません）");
    // The log line above is written even for zero entries, but the question needs something to
    // delete.
    if (entries.empty()) return;
    const std::string text =
        std::string("リムーバブルのドライブの空き容量が不足しています。") + "\r" +
        "ドライブのゴミ箱に、同期で移したファイルが " + held + "あります。" + "\r" +
        "これらをゴミ箱から完全に削除して、空き容量を増やしますか？";
    if (ctx.Prompt.MessageBox(text, kAppTitle, MsgIcon::Question, MsgButtons::YesNo, 1) !=
        MsgResult::Yes)
      return;
    size_t removed = 0;
    for (const DriveTrashEntry& e : entries) {
      try {
        // The file goes before its info, so a file that cannot be deleted keeps the record of
        // where it came from. Only a pair deleted completely is counted.
        ctx.FileSys.DeleteFile(e.file);
        ctx.FileSys.DeleteFile(e.info);
        ++removed;
      } catch (const ErrorValue&) {
        // Left in the trash: the file manager can still empty it.
      }
    }
    AddLogLine(ctx.Log, "リムーバブルのドライブのゴミ箱から " + std::to_string(removed) +
                            " 個のファイルを完全に削除しました");
  } catch (...) {
  }
}

}  // namespace tess
