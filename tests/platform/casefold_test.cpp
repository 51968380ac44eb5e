#include "platform/casefold.h"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(FoldCase, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {.in = "", .out = ""},
      {.in = "Sub/File.TXT", .out = "sub/file.txt"},
      {.in = "already lower 123 !@[]`{}", .out = "already lower 123 !@[]`{}"},
      {.in = "ÄÖÜ/äöü", .out = "äöü/äöü"},
      {.in = "ΣΑΣ", .out = "σασ"},
      {.in = "ς", .out = "σ"},  // final sigma folds with sigma
      {.in = "ＡＢＣ", .out = "ａｂｃ"},
      {.in = "日本語ファイル.TXT", .out = "日本語ファイル.txt"},
      {.in = "ß", .out = "ß"},  // simple folding: no expansion to "ss"
      {.in = "İ", .out = "İ"},  // U+0130 has only a full folding; simple folding keeps it
      {.in = "I", .out = "i"},  // no Turkic dotless rule
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.in), c.out) << c.in;
}

TEST(FoldCase, InvalidUtf8BytesStayAsTheyAre) {
  const std::string cases[] = {
      std::string("A\xff" "B", 3),          // stray byte
      std::string("\xc3", 1),               // truncated sequence
      std::string("\xc0\xaf", 2),           // overlong "/"
      std::string("\xed\xa0\x80", 3),       // surrogate
      std::string("\x80\x80\x80", 3),       // continuation bytes alone
  };
  const std::string expected[] = {
      std::string("a\xff" "b", 3), std::string("\xc3", 1), std::string("\xc0\xaf", 2),
      std::string("\xed\xa0\x80", 3), std::string("\x80\x80\x80", 3),
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(FoldCase(cases[i]), expected[i]) << i;
  // Valid text after an invalid byte is still folded.
  EXPECT_EQ(FoldCase(std::string("\xff" "Ä", 3)), std::string("\xff" "ä", 3));
}

TEST(FoldCase, EqualsIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoringCase("Sub/A.txt", "sub/a.TXT"));
  EXPECT_TRUE(EqualsIgnoringCase("Ä", "ä"));
  EXPECT_TRUE(EqualsIgnoringCase("ΣΑΣ", "σας"));
  EXPECT_TRUE(EqualsIgnoringCase("ＦＩＬＥ", "ｆｉｌｅ"));
  EXPECT_FALSE(EqualsIgnoringCase("a.txt", "a.txt "));
  EXPECT_FALSE(EqualsIgnoringCase("A", "Ａ"));  // full width is another letter
  EXPECT_FALSE(EqualsIgnoringCase(std::string("\xff", 1), std::string("\xfe", 1)));
  EXPECT_TRUE(EqualsIgnoringCase(std::string("X\xff", 2), std::string("x\xff", 2)));
}

}  // namespace
}  // namespace tess
