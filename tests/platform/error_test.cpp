/*
 * Checks the error values that the platform layer raises, from the number tables up to the
 * assertion macros that other tests use on them. An errno value goes through ErrnoToNumber to a
 * number and the number through DescriptionOf to a text; the raising functions put both, with a
 * source, into an ErrorValue and throw it. RaiseTagged rethrows such a value with a longer source.
 * ErrorRaisedBy catches what a callable throws, so a test can look at each part on its own.
 */
#include "platform/error.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "support/run_helpers.h"

namespace tess {
namespace {

// The two numbers from 0x80040000 up don't fit a positive int32_t, so they are cast and come out
// negative. Number 6 and 0x80040003 share one text, so a description doesn't lead back to a single
// number.
TEST(ErrorValue, DescriptionTable) {
  struct Case {
    int32_t number;
    const char* description;
  } cases[] = {
      {.number = 76, .description = "パスが見つかりません。"},
      {.number = 53, .description = "ファイルが見つかりません。"},
      {.number = 70, .description = "書き込みできません。"},
      {.number = 75, .description = "パス名が無効です。"},
      {.number = 61, .description = "ディスクの空き容量が不足しています。"},
      {.number = 57, .description = "デバイス I/O エラーです。"},
      {.number = 13, .description = "型が一致しません。"},
      {.number = 91,
       .description = "オブジェクト変数または With ブロック変数が設定されていません。"},
      {.number = static_cast<int32_t>(0x80040000u),
       .description = "長いパスには対応していません。"},
      {.number = 5, .description = "プロシージャの呼び出し、または引数が不正です。"},
      {.number = 6, .description = "アプリケーション定義またはオブジェクト定義のエラーです。"},
      {.number = static_cast<int32_t>(0x80040003u),
       .description = "アプリケーション定義またはオブジェクト定義のエラーです。"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescriptionOf(c.number), c.description) << c.number;
}

TEST(ErrorValue, WhatIsNumberColonDescription) {
  ErrorValue e(76, "src", "パスが見つかりません。");
  EXPECT_STREQ(e.what(), "76:パスが見つかりません。");
  // The long-path number prints as a signed decimal: 0x80040000 is 2147745792, and less 2^32 that
  // is -2147221504.
  ErrorValue big(kErrLongValue, "Tessarine", DescriptionOf(kErrLongValue));
  EXPECT_STREQ(big.what(), "-2147221504:長いパスには対応していません。");
}

TEST(ErrorValue, ErrnoTable) {
  struct Case {
    int err;
    int32_t number;
  } cases[] = {
      {.err = ENOENT, .number = 76}, {.err = ENOTDIR, .number = 76}, {.err = EACCES, .number = 70},
      {.err = EPERM, .number = 70}, {.err = EROFS, .number = 70}, {.err = ETXTBSY, .number = 70},
      {.err = EBUSY, .number = 70}, {.err = EEXIST, .number = 75}, {.err = EISDIR, .number = 75},
      {.err = ENAMETOOLONG, .number = 75}, {.err = ELOOP, .number = 75},
      {.err = EINVAL, .number = 75}, {.err = EXDEV, .number = 75}, {.err = ENOSPC, .number = 61},
      {.err = EDQUOT, .number = 61}, {.err = EFBIG, .number = 61}, {.err = EIO, .number = 57},
      {.err = ENXIO, .number = 57}, {.err = ENODEV, .number = 57}, {.err = 0, .number = 57},
  };
  // The last row of the table holds for errno 0 as well: a failure that left no errno still gets a
  // number, 57.
  for (const Case& c : cases) EXPECT_EQ(ErrnoToNumber(c.err), c.number) << c.err;
  EXPECT_EQ(ErrnoToNumber(ENOENT, true), 53);
  EXPECT_EQ(ErrnoToNumber(ENOTDIR, true), 53);
  EXPECT_EQ(ErrnoToNumber(EIO, true), 57);  // the flag matters for a missing name only
}

TEST(ErrorValue, RaiseCarriesTableDescriptionAndDefaultSource) {
  EXPECT_ERROR_VALUE_DESCRIBED(RaiseErrno(ENOSPC), 61, "Tessarine",
                               "ディスクの空き容量が不足しています。");
  // The result is empty when the callable raises nothing, so it must be asserted before it is
  // dereferenced.
  const std::optional<ErrorValue> e = test::ErrorRaisedBy([] { RaiseError(91, "Crypt"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Source(), "Crypt");
  EXPECT_STREQ(e->what(), "91:オブジェクト変数または With ブロック変数が設定されていません。");
}

TEST(ErrorValue, TaggingPutsTagsInFrontAndKeepsTheRest) {
  ErrorValue original(70, "Tessarine", "書き込みできません。");
  const std::optional<ErrorValue> e = test::ErrorRaisedBy([&] {
    try {
      // The first raise throws a value with one tag. The handler catches it and raises again from
      // inside the catch block, so the second tag lands in front of the first, as when two nested
      // calls each add their own.
      RaiseTagged(original, "GetFileList>");
    } catch (const ErrorValue& inner) {
      RaiseTagged(inner, "GetFileList>");
    }
  });
  ASSERT_TRUE(e) << "nothing raised";
  EXPECT_EQ(e->Source(), "GetFileList>GetFileList>Tessarine");
  EXPECT_EQ(e->Number(), 70);
  EXPECT_EQ(e->Description(), "書き込みできません。");
  EXPECT_STREQ(e->what(), "70:書き込みできません。");
}

// The assertion the tests put on raised errors: it holds for the exact number and whole
// source only, and otherwise says what came instead.
TEST(ErrorValue, ExpectErrorValueSaysWhatCameInstead) {
  EXPECT_ERROR_VALUE(RaiseError(76, "GetFileList>Tessarine"), 76, "GetFileList>Tessarine");
  EXPECT_ERROR_VALUE_DESCRIBED(RaiseError(76), 76, "Tessarine", "パスが見つかりません。");
  // EXPECT_NONFATAL_FAILURE passes only if the inner assertion fails exactly once and its message
  // contains the given text, so these lines test the failing side of the macro. Here the number
  // differs, 53 against 76.
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE(RaiseError(53), 76, "Tessarine"),
                          "raised 53 from \"Tessarine\" (ファイルが見つかりません。)");
  // The number matches and the expected source is the tail of the real one, which still must not
  // pass.
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE(RaiseError(76, "Crypt>Tessarine"), 76, "Tessarine"),
                          "raised 76 from \"Crypt>Tessarine\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE_DESCRIBED(RaiseError(76), 76, "Tessarine", "x"),
                          "expected ErrorValue 76 from \"Tessarine\" (x)");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE((void)0, 76, "Tessarine"), "returned normally");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE(throw std::runtime_error("boom"), 76, "Tessarine"),
                          "raised another exception: boom");
  // The macro takes streamed text like a gtest assertion, which table-driven tests need to name
  // their row.
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR_VALUE(RaiseError(53), 76, "Tessarine") << "row 3", "row 3");
  EXPECT_FALSE(test::ErrorRaisedBy([] {}).has_value());
}

}  // namespace
}  // namespace tess
