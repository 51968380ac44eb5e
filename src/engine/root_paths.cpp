/*
 * Decides whether a run can use its two roots, answering with a refusal text or an empty string.
 * Each root is reduced to plain components by text alone, then its links are resolved through the
 * file system, and both forms are checked. No state is kept between calls.
 */
#include "engine/root_paths.h"

#include <utility>
#include <vector>

#include "platform/paths.h"

namespace tess {
namespace {

constexpr const char* kCr = "\r";

// Both need their closing separator: without it "/a/b" would count as holding "/a/bc".
bool SameOrInside(const std::string& a, const std::string& b) {
  return a.starts_with(b) || b.starts_with(a);
}

}  // namespace

std::string LexicalFolder(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(kSep, i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // With nothing left to drop, ".." stays at the root: "/../a" gives "/a/".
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

std::string ResolvedFolder(FileSystem& fs, const std::string& lexical) {
  std::string existing = lexical;
  std::string rest;
  for (;;) {
    if (std::string real; fs.RealPath(existing, real)) return WithSep(std::move(real)) + rest;
    if (existing.size() <= 1) return lexical;
    std::string trimmed = existing.substr(0, existing.size() - 1);
    size_t p = trimmed.rfind(kSep);
    // With only "/m/" there, "/m/x/y/" leaves "y/" and then "x/y/" in rest.
    rest = trimmed.substr(p + 1) + std::string(kSepStr) + rest;
    existing = trimmed.substr(0, p + 1);
  }
}

std::string RootProblem(FileSystem& fs, const SyncInputs& in) {
  const struct {
    const char* side;
    const std::string& root;
  } roots[] = {{"ローカル", in.LocalRoot}, {"リムーバブル", in.RemovableRoot}};
  for (const auto& r : roots) {
    // Comes first because LexicalFolder would turn a relative "a/b" into "/a/b/", hiding the
    // difference.
    if (r.root.empty() || r.root.front() != kSep) {
      return std::string(r.side) + "のフォルダーが絶対パス（/ で始まるパス）ではありません。" +
             kCr + r.root + kCr + "同期は行いません。";
    }
    if (LexicalFolder(r.root) == kSepStr || ResolvedFolder(fs, LexicalFolder(r.root)) == kSepStr) {
      return std::string(r.side) +
             "のフォルダーが指定されていないか、ファイルシステムのルート（/）です。" + kCr +
             r.root + kCr + "同期するフォルダーを指定してください。";
    }
  }
  const std::string a = LexicalFolder(in.LocalRoot), b = LexicalFolder(in.RemovableRoot);
  const std::string ra = ResolvedFolder(fs, a), rb = ResolvedFolder(fs, b);
  const std::string both = std::string(kCr) + "ローカル： " + in.LocalRoot + kCr +
                           "リムーバブル： " + in.RemovableRoot + kCr + "同期は行いません。";
  // Tested before nesting, since SameOrInside is also true for equal paths.
  if (a == b || ra == rb) return "ローカルとリムーバブルが同じフォルダーです。" + both;
  if (SameOrInside(a, b) || SameOrInside(ra, rb)) {
    return "ローカルとリムーバブルの一方が、もう一方のフォルダーの中にあります。" + both;
  }
  return {};
}

}  // namespace tess
