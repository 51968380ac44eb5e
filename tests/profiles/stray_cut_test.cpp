// What the store cuts from a profile after an editor saved it in place over one of its
// positioned writes, and when it takes such a save as still under way.

#include "profiles/stray_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

using namespace std::string_literals;

const std::string kLine = "f7.txt=2026/01/01 00:00:00\r\n";

struct CutCase {
  const char* name;
  std::string content;
  uint64_t at;
  std::string kept;  // what is left after the cut
};

class StrayCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(StrayCut, CutsOnlyWhatIsLeftOfOurBytes) {
  const CutCase& c = GetParam();
  const size_t cut = StrayCutAt(c.content, StrayBytes{c.at, kLine});
  EXPECT_EQ(c.content.substr(0, cut), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StrayCut,
    ::testing::Values(
        // The editor's text (ending in a line end) over the start of our line.
        CutCase{"TailPastTheEditorsText", "; n\r\n[S]\r\n" + kLine.substr(9), 1,
                "; n\r\n[S]\r\n"},
        // Our line written past the end of a file cut short meanwhile: zeros, then it.
        CutCase{"HoleAndLineAfterShortText", "[S]\r\n"s + std::string(20, '\0') + kLine, 25,
                "[S]\r\n"},
        CutCase{"HoleFromTheStart", std::string(9, '\0') + kLine, 9, ""},
        // Its text reaches past our bytes: nothing of ours is left.
        CutCase{"EditorsTextLonger", "[S]\r\n" + kLine + "x=1\r\n", 5,
                "[S]\r\n" + kLine + "x=1\r\n"},
        // Our line whole at a line start is a good line.
        CutCase{"OurLineWhole", "[S]\r\n" + kLine, 5, "[S]\r\n" + kLine},
        // The editor's last line ends like ours, at the same place: it is kept whole.
        CutCase{"LikeOursButItsOwn", "[S]\r\nf8.txt=2026/01/01 00:00:00\r\n", 5,
                "[S]\r\nf8.txt=2026/01/01 00:00:00\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrayCut, HalfSavedTextIsTold) {
  EXPECT_TRUE(LooksHalfSaved("[S]\r\nf1.txt=2026/0", 0, nullptr));
  EXPECT_FALSE(LooksHalfSaved("[S]\r\nf1.txt=1\r\n", 0, nullptr));
  EXPECT_FALSE(LooksHalfSaved("", 0, nullptr));
  // Our line whole right after text that stops mid-line: the editor has more to write.
  const std::string half = "; n\r\n[S";
  const StrayBytes w{half.size(), kLine};
  EXPECT_TRUE(LooksHalfSaved(half + kLine, 0, &w));
  const StrayBytes whole{5, kLine};
  EXPECT_FALSE(LooksHalfSaved("; n\r\n" + kLine, 0, &whole));
}

}  // namespace
}  // namespace tess
