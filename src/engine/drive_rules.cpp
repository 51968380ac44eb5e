/*
 * Finds the files a removable drive cannot take and turns each case into a log line, so that one
 * file does not end the run. The constructor settles the file system kind, the size limit and the
 * latest acceptable time. NoteLocalFolders must run before LeaveOutLine, whose folder case checks
 * otherwise find an empty table. LeaveOutLine only builds the text; LeftOutWith logs and counts
 * it. Errors that appear during a copy pass through Transfer, which lets LeftForNextRun decide
 * whether the run can go on.
 */
#include "engine/drive_rules.h"

#include <limits>
#include <string_view>

#include "engine/file_ops.h"
#include "engine/report.h"
#include "platform/casefold.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

// Added to the run's start: for a start at 1,000,000 a copy dated 1,086,400 still passes, and
// 1,086,401 is left out.
constexpr int64_t kFutureSlackSeconds = 24 * 60 * 60;
constexpr size_t kMaxUtf16Units = 255;

// The UTF-16 length of a UTF-8 name; false when it is not well-formed UTF-8 (overlong
// forms and surrogates included).
bool Utf16Length(std::string_view s, size_t& units) {
  units = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms and F5 upward would pass U+10FFFF, so
    // they fall to the last branch, as does a stray continuation byte.
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the name is refused here, which also keeps the reads below
    // in bounds.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E3 81 82 gives 3, then 193, then 12354 (U+3042).
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    // Code points from U+10000 take a surrogate pair, so 127 of them (254 units) fit in a name and
    // 128 (256 units) do not.
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return true;
}

std::string NameProblem(std::string_view name, FsKind kind) {
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20) return "制御文字を含む名前";
    if (std::string_view("\"*:<>?\\|").find(ch) != std::string_view::npos)
      return std::string("使えない文字「") + ch + "」を含む名前";
  }
  size_t units = 0;
  if (!Utf16Length(name, units)) return "UTF-8 ではない名前";
  if (units > kMaxUtf16Units) return "255 文字を超える名前";
  if (kind == FsKind::FuseFat) {
    for (char ch : name)
      if (static_cast<unsigned char>(ch) >= 0x80) return "ASCII 以外の文字を含む名前";
  }
  // An empty component, as a trailing separator leaves, has no last character to look at and
  // passes.
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "末尾がピリオドか空白の名前";
  return {};
}

}  // namespace

std::string DriveNameProblem(const std::string& rel, FsKind kind) {
  if (!HasDriveNameRules(kind)) return {};
  size_t i = 0;
  // Takes one component per turn: for "ab/c" i is 0, then 3, then 5, which is past the size of 4
  // and ends the loop.
  while (i <= rel.size()) {
    size_t j = rel.find(kSep, i);
    if (j == std::string::npos) j = rel.size();
    std::string problem = NameProblem(std::string_view(rel).substr(i, j - i), kind);
    if (!problem.empty()) return problem;
    i = j + 1;
  }
  return {};
}

uint64_t DriveFileSizeLimit(FsKind kind) {
  if (kind == FsKind::Fat || kind == FsKind::FuseFat) return (uint64_t{1} << 32) - 1;
  return std::numeric_limits<uint64_t>::max();
}

// sizeLimit_ is computed from kind_, so kind_ must stay declared before it in the class.
DriveRules::DriveRules(EngineContext& ctx, const std::string& removableRoot,
                       int64_t runStartUnix, const std::string& localRoot)
    : ctx_(ctx),
      kind_(ctx.FileSys.KindOf(removableRoot)),
      futureLimit_(runStartUnix + kFutureSlackSeconds),
      localRoot_(localRoot),
      sizeLimit_(DriveFileSizeLimit(kind_)) {}

void DriveRules::NoteLocalFolders(const FileList& local) {
  if (!IsFatLike(kind_)) return;
  std::string_view last;  // the folder of the previous file: its prefixes are in already
  for (size_t i = 0; i < local.Count(); ++i) {
    const std::string_view rel = local.FolderAt(i);
    if (rel == last) continue;
    last = rel;
    // One entry per separator: "Docs/Old/" enters "Docs" and "Docs/Old".
    for (size_t p = rel.find(kSep); p != std::string::npos; p = rel.find(kSep, p + 1)) {
      std::string folder(rel.substr(0, p));
      // The first spelling stays: after "Docs", a later "docs" changes nothing, and LeaveOutLine
      // then refuses the files under "docs".
      localFolders_.try_emplace(FoldCase(folder), std::move(folder));
    }
  }
}

std::string DriveRules::LeaveOutLine(const std::string& rel, bool checkName,
                                     const int64_t* localTime, const int64_t* removableTime) const {
  if (checkName) {
    const std::string problem = DriveNameProblem(rel, kind_);
    if (!problem.empty())
      return rel + "  リムーバブルのドライブに記録できない" + problem + "のため同期しません";
    // A drive that ignores case holds one spelling of a folder, and no file of its name.
    if (!localFolders_.empty()) {
      if (auto it = localFolders_.find(FoldCase(rel)); it != localFolders_.end())
        return rel + "  大文字と小文字だけが違う名前のフォルダー「" + it->second +
               "」がローカルにあり、リムーバブルのドライブには両方を記録できないため同期しません";
      for (size_t p = rel.find(kSep); p != std::string::npos; p = rel.find(kSep, p + 1)) {
        auto it = localFolders_.find(FoldCase(std::string_view(rel).substr(0, p)));
        if (it != localFolders_.end() && it->second != std::string_view(rel).substr(0, p))
          return rel + "  フォルダー「" + rel.substr(0, p) + "」が「" + it->second +
                 "」と大文字と小文字だけ違い、リムーバブルのドライブには両方を記録できないため同期しません";
      }
    }
    // Found before a copy starts, not by one that fails when the drive refuses to grow
    // the file (FAT32 ends a file at 4 GiB - 1).
    FileIdentity id;
    // The cheap tests come first, so the disk is asked only for a local copy bound for a drive
    // with a limit. The root and rel are joined as they are, so localRoot_ must end in a
    // separator. A failed look-up gives no line.
    if (localTime && sizeLimit_ != std::numeric_limits<uint64_t>::max() && !localRoot_.empty() &&
        ctx_.FileSys.StatIdentity(localRoot_ + rel, id) && id.size > sizeLimit_)
      return rel + "  ローカルのファイルが大きすぎてリムーバブルのドライブ（FAT32、1 ファイル 4 GiB 未満）に"
                   "記録できないため同期しません（" + std::to_string(id.size) + " バイト）";
  }
  // A time after every stamp that a run can write would look changed on every run.
  const struct {
    const char* side;
    const int64_t* time;
  } copies[] = {{"ローカル", localTime}, {"リムーバブル", removableTime}};
  // Runs even without checkName and on every kind of drive; a null time means no copy on that
  // side.
  for (const auto& c : copies) {
    if (c.time && *c.time > futureLimit_) {
      return rel + "  " + c.side + "の更新日時が未来（" + FormatDateTime(DateFromUnix(*c.time)) +
             "）のため同期しません。ファイルの日時を正しく直してください";
    }
  }
  return {};
}

void DriveRules::LeftOutWith(const std::string& line) noexcept {
  // Counted before the line is built, so a failure there cannot lose the count.
  CountLeftOut();
  try {
    AddLogLine(ctx_.Log, line);
  } catch (...) {
    // Out of memory for the line: the file is left out all the same.
  }
}

void DriveRules::CountLeftOut() noexcept {
  if (ctx_.Tally) ++ctx_.Tally->LeftOut;
}

bool DriveRules::LeftForNextRun(const std::string& rel, const ErrorValue& e, Towards direction) {
  if (e.Number() == kErrBadFileName) {
    CountLeftOut();
    AddLogLine(ctx_.Log, rel + (direction == Towards::Removable ? "  リムーバブルのドライブ"
                                               : "  ローカルのファイルシステム") +
                             "がこの名前を受け付けないため同期しません");
    return true;
  }
  if (e.Number() == kErrFileInUse) {
    CountLeftOut();
    AddLogLine(ctx_.Log, rel + "  コピー中に変更され続けたため、次回の同期に回します");
    return true;
  }
  return false;
}

bool DriveRules::Transfer(const std::string& rel, const FolderPin& from, const FolderPin& to,
                          Towards direction) {
  try {
    TransferFile(ctx_, from, to, rel, direction);
    return true;
  } catch (const LinkOnTheWay&) {
    // Passed on before LeftForNextRun can see it, because FileActs handles a link in the path
    // separately.
    throw;
  } catch (const ErrorValue& e) {
    if (LeftForNextRun(rel, e, direction)) return false;
    // A full disk also leaves here, and FileActs::MakingRoom may then try the copy once more.
    throw;
  }
}

}  // namespace tess
