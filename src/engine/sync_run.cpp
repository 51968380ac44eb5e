#include "engine/sync_run.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "engine/report.h"
#include "engine/tree_listing.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

std::string RunLockPathFor(const std::string& programFolder, const std::string& profileName) {
  return programFolder + std::string(kSepStr) + "." + profileName + ".ini.lock";
}

namespace {

constexpr const char* kCr = "\r";
constexpr const char* kReportTitle = "同期処理";

// Decision texts of the log pane; each follows the relative path.
constexpr const char* kLineCopyToRemovable = "  リムーバブルへコピー";
constexpr const char* kLineUpdateRemovable = "  リムーバブルへ更新";
constexpr const char* kLineUpdateLocal = "  ローカルへ更新";
constexpr const char* kLineBothChanged = "  両方更新";
constexpr const char* kLineBothNew = "  両方で新規に作成";
constexpr const char* kLineDelete = "  削除";
constexpr const char* kLineDeleteRemovable = "  リムーバブル削除";
constexpr const char* kLineCopyToLocal = "  ローカルへコピー";
constexpr const char* kSkipMark = "スキップ:";
constexpr const char* kLineCaseTwin = "  大文字と小文字だけが違う名前がもう一方にあるため同期しません";
constexpr const char* kCompletion = "  同期完了!! ";

// Seconds by which a copy's time must pass its stamp to count as changed.
constexpr int64_t kChangeSlackSeconds = 2;
constexpr std::chrono::seconds kDropInterval{1};

// ---- roots that a run must not touch ----

// "/" + the components of path with empty and "." ones dropped and ".." applied, ending
// in "/". Only for comparing roots; the run uses the roots as given.
std::string LexicalFolder(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(kSep, i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out(kSepStr);
  for (const std::string& p : parts) out += p + std::string(kSepStr);
  return out;
}

// The folder with symbolic links resolved, ending in "/": the real path of its nearest
// existing ancestor followed by the rest of the text, so that a root that does not exist
// yet (and would be made) compares as well.
std::string ResolvedFolder(const std::string& lexical) {
  std::string existing = lexical;
  std::string rest;
  for (;;) {
    if (char* real = ::realpath(existing.c_str(), nullptr)) {
      std::string s(real);
      std::free(real);
      if (!EndsWithSep(s)) s += kSep;
      return s + rest;
    }
    if (existing.size() <= 1) return lexical;
    std::string trimmed = existing.substr(0, existing.size() - 1);
    size_t p = trimmed.rfind(kSep);
    rest = trimmed.substr(p + 1) + std::string(kSepStr) + rest;
    existing = trimmed.substr(0, p + 1);
  }
}

bool SameOrInside(const std::string& a, const std::string& b) {
  return a.starts_with(b) || b.starts_with(a);
}

// The refusal text when the roots cannot be synchronised, empty when they can. The file
// system root is what an empty folder field becomes; a relative root would depend on the
// working folder; nested or equal roots would copy the tree into itself or delete from
// both sides at once.
std::string RootProblem(const SyncInputs& in) {
  const struct {
    const char* side;
    const std::string& root;
  } roots[] = {{"ローカル", in.LocalRoot}, {"リムーバブル", in.RemovableRoot}};
  for (const auto& r : roots) {
    if (r.root.empty() || r.root.front() != kSep) {
      return std::string(r.side) + "のフォルダーが絶対パス（/ で始まるパス）ではありません。" +
             kCr + r.root + kCr + "同期は行いません。";
    }
    if (LexicalFolder(r.root) == kSepStr || ResolvedFolder(LexicalFolder(r.root)) == kSepStr) {
      return std::string(r.side) +
             "のフォルダーが指定されていないか、ファイルシステムのルート（/）です。" + kCr +
             r.root + kCr + "同期するフォルダーを指定してください。";
    }
  }
  const std::string a = LexicalFolder(in.LocalRoot), b = LexicalFolder(in.RemovableRoot);
  const std::string ra = ResolvedFolder(a), rb = ResolvedFolder(b);
  const std::string both = std::string(kCr) + "ローカル： " + in.LocalRoot + kCr +
                           "リムーバブル： " + in.RemovableRoot + kCr + "同期は行いません。";
  if (a == b || ra == rb) return "ローカルとリムーバブルが同じフォルダーです。" + both;
  if (SameOrInside(a, b) || SameOrInside(ra, rb)) {
    return "ローカルとリムーバブルの一方が、もう一方のフォルダーの中にあります。" + both;
  }
  return {};
}

std::string WithSep(const std::string& root) {
  return EndsWithSep(root) ? root : root + std::string(kSepStr);
}

// ---- the run ----

class Run {
 public:
  Run(EngineContext& ctx, const SyncInputs& in)
      : ctx_(ctx),
        local_(WithSep(in.LocalRoot)),
        removable_(WithSep(in.RemovableRoot)),
        checkOnly_(in.CheckOnly) {}

  RunEnd Execute() {
    RunEnd end;
    try {
      end = Body();
    } catch (...) {
      // A failure inside the failure handling goes to the caller; what the run did
      // until then is still settled.
      try {
        Settle(RunEnd::Failed, false);
      } catch (...) {
      }
      throw;
    }
    end = Settle(end, true);
    if (end == RunEnd::Completed) {
      ctx_.Log.PrefixText(kCompletion + FormatDateTime(Now()) + kCrLf);
      ctx_.Log.Repaint();
    }
    return end;
  }

 private:
  using Step = std::optional<RunEnd>;  // empty: go on; otherwise how the run ends

  RunEnd Body() {
    ctx_.Log.SetText("");
    listings_.emplace(ctx_, local_, removable_);  // both trees are gathered at once
    if (Step s = ListTree(localList_, local_, true)) return *s;
    if (Step s = ListTree(removableList_, removable_, false)) return *s;
    listings_.reset();
    for (size_t i = 0; i < localList_.Count(); ++i) {
      if (Step s = LocalFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    for (size_t i = 0; i < removableList_.Count(); ++i) {
      if (Step s = RemovableFile(i)) return *s;
      if (Step s = DropStampsWhenDue()) return *s;
    }
    return RunEnd::Completed;
  }

  // Drops the stamps of files whose last copy the run deleted and flushes the removable
  // drive, however the run ended. A failure here is reported and keeps a run that had
  // completed from showing its completion line.
  RunEnd Settle(RunEnd end, bool report) {
    if (!droppedStamps_.empty()) {
      try {
        ctx_.Profile.DeleteProfileValues(kStampSection, droppedStamps_);
      } catch (const ErrorValue& e) {
        if (report) ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
      droppedStamps_.clear();
    }
    if (removableChanged_) {
      removableChanged_ = false;
      try {
        ctx_.FileSys.SyncFileSystem(removable_);
      } catch (const ErrorValue& e) {
        // After a reported failure (a pulled drive above all) the flush fails for the
        // same reason: one report is enough.
        if (report && end != RunEnd::Failed)
          ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
        if (end == RunEnd::Completed) end = RunEnd::Failed;
      }
    }
    return end;
  }

  RunEnd Fail(const ErrorValue& e) {
    ReportError(ctx_.Events, ctx_.Prompt, e, kReportTitle, true);
    return RunEnd::Failed;
  }

  // Runs one step. When it fails with path not found, makes the current target path's
  // folder and runs the step again by itself. A dry run makes no folder: there the
  // failure is reported as any other.
  template <class F>
  Step Attempt(F&& step) {
    for (;;) {
      try {
        step();
        return std::nullopt;
      } catch (const ErrorValue& e) {
        if (e.Number() != kErrPathNotFound || checkOnly_ || !RootsStillThere()) return Fail(e);
        if (!MakeFolderPath(ctx_, target_)) return RunEnd::FolderNotCreated;
        if (target_.starts_with(removable_)) removableChanged_ = true;
      }
    }
  }

  // Lists one tree into a fresh list. A root that does not exist is made and listed
  // again; when the profile has stamps the user is asked first, because every stamped
  // file would then look deleted on that side. A dry run makes no folder and takes
  // the missing root as an empty tree.
  Step ListTree(FileList& list, const std::string& root, bool isLocal) {
    target_ = root;
    for (;;) {
      try {
        list = FileList();
        listings_->List(list, root);
        (isLocal ? localListed_ : removableListed_) = true;
        return std::nullopt;
      } catch (const ErrorValue& e) {
        if (e.Number() != kErrPathNotFound) return Fail(e);
        const bool rootMissing = !ctx_.FileSys.FolderExists(root);
        if (checkOnly_) {
          if (!rootMissing) return Fail(e);
          list = FileList();
          return std::nullopt;
        }
        if (rootMissing && ctx_.Profile.HasFileStamps() && !ConfirmNewRoot(root, isLocal)) {
          return RunEnd::Cancelled;
        }
        if (!MakeFolderPath(ctx_, target_)) return RunEnd::FolderNotCreated;
        if (!isLocal) removableChanged_ = true;
      }
    }
  }

  // False when a root that the run listed is gone: the drive was pulled, or the tree
  // taken away, during the run. Its folders must not be made again (the copies would
  // land where the drive was mounted), and a copy it no longer shows is not deleted.
  bool RootsStillThere() {
    return (!localListed_ || ctx_.FileSys.FolderExists(local_)) &&
           (!removableListed_ || ctx_.FileSys.FolderExists(removable_));
  }

  // After a presence test found no copy on a side: ends the run with a report when that
  // side's root has gone.
  Step CheckRootOf(bool local) {
    if ((local ? !localListed_ : !removableListed_) ||
        ctx_.FileSys.FolderExists(local ? local_ : removable_))
      return std::nullopt;
    return Fail(ErrorValue(kErrPathNotFound, kProductName, DescriptionOf(kErrPathNotFound)));
  }

  bool ConfirmNewRoot(const std::string& root, bool isLocal) {
    const std::string text =
        isLocal ? std::string("ローカルのフォルダーが見つかりません。") + kCr + root + kCr +
                      "作成して同期を続けますか？" + kCr +
                      "（記録のあるファイルは、リムーバブルからも削除されます）"
                : std::string("リムーバブルのフォルダーが見つかりません。") + kCr + root + kCr +
                      "作成して同期を続けますか？" + kCr +
                      "（記録のあるファイルごとに、ローカルのファイルを削除するか確認します）";
    return ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information,
                                  MsgButtons::YesNoCancel, 0) == MsgResult::Yes;
  }

  // The stamp of rel: 0 when it has none. Raises 13 for a text that is no date-time.
  DateTime ReadStamp(const std::string& rel) {
    const std::string text = ctx_.Profile.ReadStampText(rel);
    if (text.empty()) return 0.0;
    DateTime stamp = 0.0;
    if (!ParseDateTime(text, stamp)) RaiseError(kErrTypeMismatch);
    return stamp;
  }

  static bool IsChanged(DateTime time, DateTime stamp) {
    return SerialSeconds(time) > SerialSeconds(stamp) + kChangeSlackSeconds;
  }

  void WriteStamp(const std::string& rel) {
    ctx_.Profile.WriteProfileValue(kStampSection, rel, FormatDateTime(Now()));
  }

  void Line(const std::string& rel, const char* action) { AddLogLine(ctx_.Log, rel + action); }

  Step CopyToRemovable(const std::string& rel, const char* action) {
    Line(rel, action);
    if (checkOnly_) return std::nullopt;
    target_ = removable_ + rel;
    if (Step s = Attempt([&] { TransferFile(ctx_, local_ + rel, target_, 0); })) return s;
    removableChanged_ = true;
    return Attempt([&] { WriteStamp(rel); });
  }

  Step CopyToLocal(const std::string& rel, const char* action) {
    Line(rel, action);
    if (checkOnly_) return std::nullopt;
    target_ = local_ + rel;
    if (Step s = Attempt([&] { TransferFile(ctx_, removable_ + rel, target_, 1); })) return s;
    return Attempt([&] { WriteStamp(rel); });
  }

  // Both copies changed, or both are new: the user picks the side that wins.
  Step AskWhichWins(const std::string& rel, const char* firstPart, DateTime localTime,
                    DateTime removableTime) {
    const std::string text = std::string(firstPart) + kCrLf + "どちらを優先しますか？" + kCr +
                             rel + kCr + "はい： ローカル -> リムーバブル　" +
                             FormatDateTime(localTime) + kCr + "いいえ： リムーバブル -> ローカル" +
                             FormatDateTime(removableTime);
    switch (ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information,
                                   MsgButtons::YesNoCancel, 0)) {
      case MsgResult::Yes:
        return CopyToRemovable(rel, kLineUpdateRemovable);
      case MsgResult::No:
        return CopyToLocal(rel, kLineUpdateLocal);
      default:
        return RunEnd::Cancelled;
    }
  }

  // The times and the presence of the removable copy come from the two listings, which
  // read every file's time in one pass relative to its open folder: a second lookup of
  // each full path on both sides would double the cost of a run over a large tree.
  Step LocalFile(size_t index) {
    const std::string& rel = localList_.Items()[index];
    const DateTime localTime = DateFromUnix(localList_.LastWriteAt(index));
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = ReadStamp(rel); })) return s;
    const int64_t removableIndex = removableList_.IndexOfExact(rel, localList_.KeyHashAt(index));
    const bool present = removableIndex >= 0;
    const DateTime removableTime =
        present ? DateFromUnix(removableList_.LastWriteAt(static_cast<size_t>(removableIndex)))
                : 0.0;
    if (!present) {
      if (Step s = CheckRootOf(false)) return s;
    }

    if (stamp == kPassOverStamp) return std::nullopt;
    // The other side holds the name in another case: stamps ignore case but this file
    // system does not, so acting on either spelling could copy a twin and then delete
    // the other copy as "deleted since the stamp". Leave both alone and say so.
    if (!present && removableList_.Contains(rel, localList_.KeyHashAt(index))) {
      Line(rel, kLineCaseTwin);
      return std::nullopt;
    }
    if (stamp != 0.0) {
      if (!present) return OfferLocalDeletion(rel);
      const bool localChanged = IsChanged(localTime, stamp);
      const bool removableChanged = IsChanged(removableTime, stamp);
      if (localChanged && removableChanged) {
        if (checkOnly_) {
          Line(rel, kLineBothChanged);
          return std::nullopt;
        }
        return AskWhichWins(rel, "両方更新されているファイルです。", localTime, removableTime);
      }
      if (localChanged) return CopyToRemovable(rel, kLineUpdateRemovable);
      if (removableChanged) return CopyToLocal(rel, kLineUpdateLocal);
      return std::nullopt;
    }
    if (!present) return CopyToRemovable(rel, kLineCopyToRemovable);
    if (checkOnly_) {
      Line(rel, kLineBothNew);
      return std::nullopt;
    }
    return AskWhichWins(rel, "両方で新規に作成されているファイルです。", localTime, removableTime);
  }

  // The removable copy has gone since the stamp: the local copy goes only when the user
  // says so.
  Step OfferLocalDeletion(const std::string& rel) {
    Line(rel, kLineDelete);
    if (checkOnly_) return std::nullopt;
    const std::string text = std::string("リムーバブルで削除されています。") + kCr +
                             "ローカルファイルを削除しますか？" + kCr + rel;
    switch (ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information,
                                   MsgButtons::YesNoCancel, 0)) {
      case MsgResult::Yes:
        if (Step s = Attempt([&] { ctx_.FileSys.DeleteFile(local_ + rel); })) return s;
        droppedStamps_.push_back(rel);
        return std::nullopt;
      case MsgResult::No:
        ctx_.Log.PrefixText(kSkipMark);
        ctx_.Log.Repaint();
        return std::nullopt;
      default:
        return RunEnd::Cancelled;
    }
  }

  // Both copies of a dropped stamp's file are gone, so that a later new file of the name
  // is not taken for one deleted on the other side. The stamps go in one rewrite at most
  // every second and when the run ends: a run killed halfway leaves few of them behind,
  // and thousands of deletions do not rewrite a 100,000-key profile thousands of times.
  Step DropStampsWhenDue() {
    if (droppedStamps_.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (lastDrop_ && now - *lastDrop_ < kDropInterval) return std::nullopt;
    lastDrop_ = now;
    try {
      ctx_.Profile.DeleteProfileValues(kStampSection, droppedStamps_);
      droppedStamps_.clear();
      return std::nullopt;
    } catch (const ErrorValue& e) {
      droppedStamps_.clear();  // reported here, not once more when the run ends
      return Fail(e);
    }
  }

  Step RemovableFile(size_t index) {
    const std::string& rel = removableList_.Items()[index];
    // A path of the local list was settled in the local pass, whether its local copy is
    // still there or is a case twin (logged there); asking the list first spares the
    // presence test on the disk for every file that both trees hold.
    if (localList_.Contains(rel, removableList_.KeyHashAt(index))) return std::nullopt;
    if (ctx_.FileSys.FindOrdinaryFile(local_ + rel, nullptr)) return std::nullopt;
    if (Step s = CheckRootOf(true)) return s;
    DateTime stamp = 0.0;
    if (Step s = Attempt([&] { stamp = ReadStamp(rel); })) return s;
    if (stamp == kPassOverStamp) return std::nullopt;
    if (stamp != 0.0) {
      Line(rel, kLineDeleteRemovable);
      if (checkOnly_) return std::nullopt;
      if (Step s = Attempt([&] { ctx_.FileSys.DeleteFile(removable_ + rel); })) return s;
      removableChanged_ = true;
      droppedStamps_.push_back(rel);
      return std::nullopt;
    }
    Line(rel, kLineCopyToLocal);
    target_ = local_ + rel;
    if (checkOnly_) return std::nullopt;
    if (Step s = Attempt([&] { TransferFile(ctx_, removable_ + rel, target_, 1); })) return s;
    return Attempt([&] { WriteStamp(rel); });
  }

  EngineContext& ctx_;
  const std::string local_;
  const std::string removable_;
  const bool checkOnly_;
  FileList localList_, removableList_;
  std::optional<RunListings> listings_;      // while the trees are listed
  std::string target_;                       // handed to MakeFolderPath on path not found
  std::vector<std::string> droppedStamps_;   // removed by DropStampsWhenDue and at the end
  std::optional<std::chrono::steady_clock::time_point> lastDrop_;
  bool localListed_ = false, removableListed_ = false;  // the root was there to list
  bool removableChanged_ = false;            // set after a change there: flush the drive
};

}  // namespace

RunEnd SyncFolders(EngineContext& ctx, const SyncInputs& inputs) {
  const std::string problem = RootProblem(inputs);
  if (!problem.empty()) {
    ctx.Prompt.MessageBox(problem, kAppTitle, MsgIcon::Critical, MsgButtons::Ok, 0);
    return RunEnd::Refused;
  }
  return Run(ctx, inputs).Execute();
}

}  // namespace tess
