// The key table of the profile grammar, on text alone (what a read gives is checked
// through the store in profile_store_test.cpp).

#include "profiles/profile_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/casefold.h"

namespace tess::grammar {
namespace {

// Many keys, growing the table past several sizes: each found by its folded name, the
// first of a name kept, and the walk in file order.
TEST(ProfileGrammar, TheKeyTableFindsEveryKeyByItsFoldedName) {
  std::string text = "[S]\r\n";
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back((i % 3 == 0 ? "Dir/Ä" : "dir/f") + std::to_string(i) + ".TXT");
    text += names.back() + "=" + std::to_string(i) + "\r\n";
  }
  text += "DIR/F1.txt=again\r\n";
  Index index;
  index.Build(text);
  const Section* s = index.FindSection("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->keys.Size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const auto e = s->keys.Find(text, FoldCase(names[i]));
    ASSERT_TRUE(e.has_value()) << names[i];
    EXPECT_EQ(text.substr(e->valueBegin, e->valueEnd - e->valueBegin), std::to_string(i));
  }
  EXPECT_FALSE(s->keys.Find(text, FoldCase("dir/f3000.txt")).has_value());
  size_t at = 0;
  s->keys.ForEach(text, [&](std::string_view name, const Entry&) {
    EXPECT_EQ(name, names[at]);
    ++at;
    return true;
  });
  EXPECT_EQ(at, names.size());
}

}  // namespace
}  // namespace tess::grammar
