/*
 * Checks two typed folder paths and returns the first problem as a finished message, or an empty
 * string. Each root is checked alone first, local before removable, and only then are the two
 * compared with each other.
 */
#include "ui/root_check.h"

#include "engine/root_paths.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr const char* kCr = "\r";
constexpr const char* kUnchanged = "設定は変更していません。";

}  // namespace

std::string TypedRootProblem(FileSystem& fs, const std::string& local, const std::string& removable) {
  const struct {
    const char* side;
    const std::string& root;
  } roots[] = {{"ローカル", local}, {"リムーバブル", removable}};
  for (const auto& r : roots) {
    // The empty test comes first because front() on an empty string is undefined.
    if (r.root.empty() || r.root.front() != kSep) {
      return std::string(r.side) + "のフォルダーは / で始まる絶対パスで指定してください。" + kCr +
             r.root + kCr + kUnchanged;
    }
    if (LexicalFolder(r.root) == kSepStr) {
      return std::string(r.side) +
             "のフォルダーが指定されていないか、ファイルシステムのルート（/）です。" + kCr +
             "同期するフォルダーを指定してください。" + kCr + kUnchanged;
    }
    const std::string path = WithoutTrailingSeps(r.root);
    // A path with no entry passes, and so does a non-folder entry that FolderExists still accepts.
    if (EntryInfo info; fs.InspectEntry(path, info) && !info.isFolder && !fs.FolderExists(path)) {
      return std::string(r.side) + "に指定したパスはファイルです。フォルダーを指定してください。" +
             kCr + r.root + kCr + kUnchanged;
    }
  }
  const std::string a = LexicalFolder(local), b = LexicalFolder(removable);
  const std::string both = std::string(kCr) + "ローカル： " + local + kCr + "リムーバブル： " +
                           removable + kCr + kUnchanged;
  // Equality is tested first, since equal strings also satisfy starts_with and would be reported
  // as nested.
  if (a == b) return "ローカルとリムーバブルが同じフォルダーです。" + both;
  if (b.starts_with(a)) return "リムーバブルのフォルダーがローカルのフォルダーの中にあります。" + both;
  if (a.starts_with(b)) return "ローカルのフォルダーがリムーバブルのフォルダーの中にあります。" + both;
  return {};
}

}  // namespace tess
