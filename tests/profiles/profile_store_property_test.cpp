// Property: a store that keeps its parsed copies between calls behaves exactly as a
// store that parses the file afresh for every call, over random hand-edited files and
// random sequences of reads, writes and deletes: same bytes on disk, same values read,
// same errors raised.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/store_equivalence.h"

namespace tess::test {
namespace {

template <typename T>
const T& Pick(std::mt19937& rng, const std::vector<T>& pool) {
  return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
}

bool Chance(std::mt19937& rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

// A file as people and other programs leave them: mixed line ends, blanks, comments,
// duplicates, lines that are no entry, sometimes no final line end or a byte-order mark.
std::string RandomFile(std::mt19937& rng) {
  static const std::vector<std::string> lines = {
      "[A]", "[a]", " [ B ] ", "[Tessarine]", "[tessarine]", "[Path]", "[C", "[]", "[A]x",
      "a=1", " k = v ", "K=2", "x=\"q\"", "sub/=1", "f.txt=2026/12/22 09:05:03", "=no key",
      "k=", "ä=1", "Ä=2", "c=3", "Local=/a/", "long=" + std::string(300, 'x'), ";comment",
      "  ;c=1", "", "no equals", "\xff\xfe=\x80", "   ", "\t"};
  static const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  std::string text = Chance(rng, 10) ? "\xEF\xBB\xBF" : "";
  const int count = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < count; ++i) {
    text += Pick(rng, lines);
    if (i + 1 < count || !Chance(rng, 40)) text += Pick(rng, ends);
  }
  return text;
}

StoreOp RandomOp(std::mt19937& rng) {
  static const std::vector<std::string> sections = {"A",    "a",     " A ",  "B", "Tessarine",
                                                    "tessarine", "Path", "New", "C", "\tB"};
  static const std::vector<std::string> keys = {
      "a", "A", "k", " k ", "c", "d", "sub/", "f.txt", "F.TXT", "ä", "Ä", "new", "x y", "Local",
      "", "[k", "a=b"};
  static const std::vector<std::string> values = {
      "", "1", "22", "333", "2026/12/22 09:05:03", " pad ", "\"q\"", "a\r\nb", "長い", "v",
      std::string(259, 'y'), std::string(260, 'z')};
  StoreOp op;
  const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
  op.kind = roll < 50   ? StoreOp::kWrite
            : roll < 78 ? StoreOp::kRead
            : roll < 88 ? StoreOp::kDelete
            : roll < 94 ? StoreOp::kHasStamps
                        : StoreOp::kSwitchProfile;
  op.section = Pick(rng, sections);
  op.key = Pick(rng, keys);
  op.value = op.kind == StoreOp::kDelete ? Pick(rng, keys) : Pick(rng, values);
  if (op.kind == StoreOp::kSwitchProfile) op.key = Chance(rng, 50) ? "p" : "q";
  return op;
}

TEST(ProfileStoreProperty, LongLivedStoreWritesWhatAFreshStorePerCallWrites) {
  constexpr int kSequences = 1500;
  for (int seed = 1; seed <= kSequences; ++seed) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::pair<std::string, std::string>> files;
    if (!Chance(rng, 10)) files.emplace_back("p", RandomFile(rng));
    if (!Chance(rng, 30)) files.emplace_back("q", RandomFile(rng));
    if (files.empty() || files.front().first != "p") files.insert(files.begin(), {"p", ""});
    std::vector<StoreOp> ops;
    const int count = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < count; ++i) ops.push_back(RandomOp(rng));
    const std::string diff = CompareFreshAndLongLived(files, ops);
    ASSERT_EQ(diff, "") << "seed " << seed << ", starting file p: \"" << files.front().second
                        << "\"";
  }
}

}  // namespace
}  // namespace tess::test
