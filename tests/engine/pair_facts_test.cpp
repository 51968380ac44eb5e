// The pairing of the two lists that the passes, the deletion guard and the run's count
// ask: exact partners, case twins and files of one side alone, the same on one thread
// and on many.

#include "engine/pair_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loss_guard.h"
#include "support/engine_fixture.h"

namespace tess {
namespace {

TEST(PairFacts, PartnersTwinsAndFilesOfOneSide) {
  FileList local, removable;
  test::AddPaths(local, {"same.txt", "Docs/Twin.txt", "only-here.txt", "a/b/deep.txt"});
  test::AddPaths(removable, {"a/b/deep.txt", "only-there.txt", "docs/twin.TXT", "same.txt"});
  const PairFacts facts(local, removable, nullptr, nullptr);
  struct Row {
    const char* name;
    size_t local;
    int64_t partner;
  } rows[] = {
      {"Same", 0, 3}, {"CaseTwin", 1, -1}, {"LocalOnly", 2, -1}, {"Deep", 3, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(facts.PartnerOf(row.local), row.partner);
  }
  EXPECT_TRUE(facts.RemovableHolds(0));
  EXPECT_TRUE(facts.RemovableHolds(1)) << "a case twin is held";
  EXPECT_FALSE(facts.RemovableHolds(2));
  EXPECT_TRUE(facts.LocalHolds(0));
  EXPECT_FALSE(facts.LocalHolds(1));
  EXPECT_TRUE(facts.LocalHolds(2)) << "a case twin is held";
  EXPECT_FALSE(facts.LocalHoldsExactly(2));
  EXPECT_TRUE(facts.LocalHoldsExactly(3));
  const FileFacts twin = facts.Listed(true, 1, 0.0, 0);
  EXPECT_TRUE(twin.caseTwin);
  EXPECT_FALSE(twin.copies.removable.has_value());
  const OneSided sided = FilesOnOneSide(local, removable, facts);
  EXPECT_EQ(sided.localOnly, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(sided.removableOnly, (std::vector<size_t>{1, 2}));
}

// Lists long enough to be paired on several threads give what one thread gives, and
// what a look-up of each entry gives.
TEST(PairFacts, ManyThreadsPairAsOne) {
  FileList local, removable;
  for (int i = 0; i < 70000; ++i) {
    const std::string folder = "d" + std::to_string(i % 97) + "/";
    std::string name = "f" + std::to_string(i);
    if (i % 3 != 0) {
      ASSERT_TRUE(local.Add(folder, name, i, FileList::KeyHash(folder + name)));
    }
    if (i % 5 == 0) name[0] = 'F';  // a case twin where both hold it
    if (i % 7 != 0) {
      ASSERT_TRUE(removable.Add(folder, name, i, FileList::KeyHash(folder + name)));
    }
  }
  const PairFacts one(local, removable, nullptr, nullptr, 1);
  const PairFacts many(local, removable, nullptr, nullptr, 8);
  for (size_t i = 0; i < local.Count(); ++i) {
    ASSERT_EQ(many.PartnerOf(i), one.PartnerOf(i)) << local.PathAt(i);
    ASSERT_EQ(many.RemovableHolds(i), removable.Contains(local, i)) << local.PathAt(i);
    ASSERT_EQ(one.PartnerOf(i), removable.IndexOfExact(local, i)) << local.PathAt(i);
  }
  for (size_t j = 0; j < removable.Count(); ++j) {
    ASSERT_EQ(many.LocalHolds(j), local.Contains(removable, j)) << removable.PathAt(j);
    ASSERT_EQ(many.LocalHoldsExactly(j), local.IndexOfExact(removable, j) >= 0);
  }
}

}  // namespace
}  // namespace tess
