#pragma once
// The texts of the run: its log lines, and its questions built from their parts (values in,
// text out), so that the run keeps its decisions and these keep their exact wording, CR and
// CR LF included. Tests include this file instead of retyping the Japanese.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tess {

// The run's log lines and the parts of its questions; each line follows the relative path.
inline constexpr const char* kReportTitle = "同期処理";

inline constexpr const char* kLineCopyToRemovable = "  リムーバブルへコピー";
inline constexpr const char* kLineUpdateRemovable = "  リムーバブルへ更新";
inline constexpr const char* kLineUpdateLocal = "  ローカルへ更新";
inline constexpr const char* kLineBothChanged = "  両方更新";
inline constexpr const char* kLineBothNew = "  両方で新規に作成";
inline constexpr const char* kLineDelete = "  削除";
inline constexpr const char* kLineDeleteRemovable = "  リムーバブル削除";
inline constexpr const char* kLineCopyToLocal = "  ローカルへコピー";
inline constexpr const char* kSkipMark = "スキップ:";
inline constexpr const char* kLineSameContent = "  両方とも同じ内容";
inline constexpr const char* kLineCaseTwin = "  大文字と小文字だけが違う名前がもう一方にあるため同期しません";
inline constexpr const char* kCompletion = "  同期完了!! ";
inline constexpr const char* kStopped = "  同期を中止しました。 ";
inline constexpr const char* kFirstPartBothChanged = "両方更新されているファイルです。";
inline constexpr const char* kFirstPartBothNew = "両方で新規に作成されているファイルです。";
// The index of いいえ among はい, いいえ, キャンセル.
inline constexpr int kDefaultNo = 1;
inline constexpr const char* kLineDriveFull =
    "リムーバブルのドライブの空き容量が不足しているため、これ以降のコピーを中止しました"
    "（確認の要らない削除は続けます）";

// A path that passes through a link on either side.
inline constexpr const char* kLineThroughLink = "  リンクを通るパスのため同期しません";

// A root folder that does not exist, to be made: the stamped files its empty tree would
// then delete on the other side (local: from the drive; removable: asked file by file).
std::string NewRootQuestion(const std::string& root, bool isLocal, size_t doomed);

// A side about to lose most of its stamped files. sideIsLocal: the losing side; emptyRoot:
// the other side's folder, the one that lacks the files.
std::string BigLossLine(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                        size_t deleted);
std::string BigLossQuestion(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                            size_t deleted);

// Both copies changed or both new: firstPart says which; the times are unix seconds.
std::string WhichWinsQuestion(const char* firstPart, const std::string& rel, int64_t localTime,
                              int64_t removableTime);

// The drive's copy has gone since the stamp: delete the local one?
std::string LocalDeletionQuestion(const std::string& rel);

// The local copy has gone, the drive's copy changed since: delete it?
std::string RemovableDeletionQuestion(const std::string& rel, int64_t removableTime);

}  // namespace tess
