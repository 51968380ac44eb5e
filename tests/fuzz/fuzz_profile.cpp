// Profile grammar, reader and writer over arbitrary file bytes.
//
// Input: file content, NUL, section, NUL, key, NUL, value (missing parts are empty).
// Checks: the lines cover the text end to end, each line holds no line end and every
// span the index notes lies inside one line; no read crashes or returns more than 259
// bytes, and the grammar's own read of a key is the store's; a write either raises and
// changes nothing, or changes the file by one edit that removes no line end (every other
// line stays as it was); the written key then reads back as the value, both through
// the writer's parsed copy and through a fresh reader; every other key reads as before.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/casefold.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "profiles/profile_grammar.h"
#include "profiles/profile_store.h"
#include "support/memory_fs.h"

namespace {

using tess::test::MemoryFileSystem;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// (section, key) pairs that the text seems to hold, read the simple way.
std::vector<std::pair<std::string, std::string>> PairsIn(std::string_view c) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string section;
  size_t pos = 0;
  while (pos < c.size() && pairs.size() < 64) {
    size_t end = c.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = c.size();
    const std::string line = Trim(c.substr(pos, end - pos));
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      section = Trim(std::string_view(line).substr(1, close == std::string::npos ? line.size() - 1 : close - 1));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      pairs.emplace_back(section, Trim(std::string_view(line).substr(0, eq)));
    }
    pos = end + 1;
  }
  return pairs;
}

bool SameName(const std::string& a, const std::string& b) { return tess::FoldCase(a) == tess::FoldCase(b); }

// Text that a write stores and a read gives back unchanged.
bool RoundTrips(const std::string& section, const std::string& key, const std::string& value) {
  auto oneTrimmedLine = [](const std::string& s) {
    return s.find_first_of("\r\n") == std::string::npos &&
           (s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())));
  };
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  return tess::IsStorableKey(key) && value.size() <= tess::kMaxValueBytes && !quoted &&
         oneTrimmedLine(value) && oneTrimmedLine(section) &&
         section.find(']') == std::string::npos;
}

// The grammar alone: lines tile the body, and the index points inside them.
void CheckGrammar(std::string_view c) {
  namespace g = tess::grammar;
  g::Index index;
  index.Build(c);
  if (index.bodyStart > c.size()) std::abort();
  std::vector<g::LineSpan> lines;
  size_t expect = index.bodyStart;
  g::ForEachLine(c, index.bodyStart, [&](const g::LineSpan& line) {
    if (line.start != expect || line.end < line.start || line.next <= line.start ||
        line.next < line.end || line.next - line.end > 2 || line.next > c.size())
      std::abort();
    if (c.substr(line.start, line.end - line.start).find_first_of("\r\n") != std::string_view::npos)
      std::abort();
    lines.push_back(line);
    expect = line.next;
  });
  if (expect != c.size()) std::abort();
  auto inOneLine = [&](size_t b, size_t e) {
    for (const g::LineSpan& line : lines)
      if (b >= line.start && e <= line.end && b <= e) return true;
    return false;
  };
  for (const g::Section& sec : index.sections) {
    if (sec.insertAt > c.size() || sec.headerStart < index.bodyStart) std::abort();
    std::vector<std::string> seen;
    sec.keys.ForEach(c, [&](std::string_view key, const g::Entry& e) {
      if (!inOneLine(e.valueBegin, e.valueEnd)) std::abort();
      if (!inOneLine(static_cast<size_t>(key.data() - c.data()), e.valueBegin)) std::abort();
      // Each key once, and found again by its folded name.
      seen.push_back(tess::FoldCase(key));
      const auto found = sec.keys.Find(c, seen.back());
      if (!found || found->valueBegin != e.valueBegin) std::abort();
      return true;
    });
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string part[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t nul = i < 3 ? in.find('\0', pos) : std::string_view::npos;
    const size_t end = nul == std::string_view::npos ? in.size() : nul;
    if (pos <= in.size()) part[i] = std::string(in.substr(pos, end - pos));
    pos = end == in.size() ? in.size() + 1 : end + 1;
  }
  const std::string& content = part[0];
  const std::string& section = part[1];
  const std::string& key = part[2];
  const std::string& value = part[3];

  CheckGrammar(content);

  MemoryFileSystem fs;
  const std::string folder = "/p";
  const std::string path = tess::ProfilePathFor(folder, "x");
  fs.files[path] = content;
  tess::ProfileStore store(fs, folder, [] { return std::string("x"); });

  std::vector<std::pair<std::string, std::string>> pairs = PairsIn(content);
  pairs.emplace_back(section, key);
  pairs.emplace_back(tess::kStampSection, key);
  const std::string def = "\x01" "default";
  std::vector<std::string> before;
  for (const auto& [s, k] : pairs) {
    before.push_back(store.ReadProfileValue(s, k, def));
    if (before.back() != def && before.back().size() > tess::kMaxValueBytes) std::abort();
  }
  tess::grammar::Index index;
  index.Build(content);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto read = tess::grammar::ValueOf(content, index, pairs[i].first, pairs[i].second);
    if (std::string(read.value_or(def)) != before[i]) std::abort();
  }
  (void)store.HasFileStamps();
  (void)store.ReadStampText(key);

  bool wrote = true;
  try {
    store.WriteProfileValue(section, key, value);
  } catch (const tess::ErrorValue&) {
    wrote = false;
  }
  const std::string after = fs.files[path];
  if (!wrote) {
    if (after != content) std::abort();  // a refused write changes nothing
    return 0;
  }

  // One edit, and it took no line end away: every other line is as it was.
  size_t p = 0;
  while (p < content.size() && p < after.size() && content[p] == after[p]) ++p;
  size_t s = 0;
  while (s < content.size() - p && s < after.size() - p &&
         content[content.size() - 1 - s] == after[after.size() - 1 - s])
    ++s;
  const std::string_view removed = std::string_view(content).substr(p, content.size() - p - s);
  if (removed.find_first_of("\r\n") != std::string_view::npos) std::abort();

  tess::ProfileStore fresh(fs, folder, [] { return std::string("x"); });
  if (RoundTrips(section, key, value)) {
    if (store.ReadProfileValue(section, key, def) != value) std::abort();
    if (fresh.ReadProfileValue(section, key, def) != value) std::abort();
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [sec, k] = pairs[i];
    const std::string viaCache = store.ReadProfileValue(sec, k, def);
    const std::string viaFresh = fresh.ReadProfileValue(sec, k, def);
    if (viaCache != viaFresh) std::abort();  // the parsed copy went out of step
    const bool written = SameName(sec, section) && SameName(k, key);
    if (!written && RoundTrips(section, key, value) && viaFresh != before[i]) std::abort();
  }
  return 0;
}
