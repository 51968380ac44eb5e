// The records held packed: found by their two hashes whatever the table's first size,
// a later record of a path over the earlier, and none for two paths of one key.

#include "profiles/record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tess {
namespace {

uint64_t Mix(uint64_t x) {  // splitmix64: well-spread keys from a count
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

CopyRecord RecordOf(uint64_t i) {
  const FileState state{1700000000 + static_cast<int64_t>(i), static_cast<uint32_t>(i % 1000), i};
  return {.stampHash = Mix(i % 7), .local = state, .removable = state};
}

bool Same(const std::optional<CopyRecord>& a, const CopyRecord& b) {
  return a && a->stampHash == b.stampHash && a->local == b.local && a->removable == b.removable;
}

// Two paths of one key: neither has a record, also after a later line of either;
// the records beside them keep theirs.
TEST(RecordTable, TwoPathsOfOneKeyHaveNoRecord) {
  RecordTable t;
  t.Put(5, 1, RecordOf(1));
  t.Put(6, 1, RecordOf(2));
  t.Put(5, 2, RecordOf(3));
  t.Put(5, 1, RecordOf(4));
  t.Settle();
  EXPECT_FALSE(t.Find(5, 1));
  EXPECT_FALSE(t.Find(5, 2));
  EXPECT_TRUE(Same(t.Find(6, 1), RecordOf(2)));
  EXPECT_FALSE(t.Find(6, 2)) << "the second hash must match too";
  EXPECT_FALSE(t.Find(7, 1));
}

// However far the expected count is from the records put, every record is found, a
// later one of a key over the earlier, and no key that was not put.
TEST(RecordTable, EveryRecordIsFoundWhateverTheFirstSize) {
  constexpr uint64_t kRecords = 20000;
  for (size_t expect : {size_t{0}, size_t{10}, size_t{kRecords}, size_t{1000000}}) {
    SCOPED_TRACE("expected " + std::to_string(expect));
    RecordTable t;
    t.Expect(expect);
    for (uint64_t i = 0; i < kRecords; ++i) t.Put(Mix(i), static_cast<uint32_t>(i), RecordOf(i));
    for (uint64_t i = 0; i < kRecords; i += 10) t.Put(Mix(i), static_cast<uint32_t>(i), RecordOf(i + 1));
    t.Settle();
    EXPECT_EQ(t.Count(), kRecords);
    for (uint64_t i = 0; i < kRecords; ++i)
      ASSERT_TRUE(Same(t.Find(Mix(i), static_cast<uint32_t>(i)), RecordOf(i % 10 == 0 ? i + 1 : i))) << i;
    for (uint64_t i = kRecords; i < 2 * kRecords; ++i) ASSERT_FALSE(t.Find(Mix(i), 0)) << i;
  }
}

// More distinct stamp texts than a packed record can name: the rest are kept whole.
TEST(RecordTable, StampsBeyondTheTableAreKeptWhole) {
  constexpr uint64_t kRecords = (uint64_t{1} << 20) + 50;
  RecordTable t;
  t.Expect(kRecords);
  auto record = [](uint64_t i) {
    CopyRecord r = RecordOf(i);
    r.stampHash = Mix(i + 12345);
    return r;
  };
  for (uint64_t i = 0; i < kRecords; ++i) t.Put(Mix(i), 1, record(i));
  t.Settle();
  for (uint64_t i = 0; i < kRecords; ++i) ASSERT_TRUE(Same(t.Find(Mix(i), 1), record(i))) << i;
}

}  // namespace
}  // namespace tess
