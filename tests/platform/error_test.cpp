#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tess {
namespace {

TEST(ErrorValue, DescriptionTable) {
  struct Case {
    int32_t number;
    const char* description;
  } cases[] = {
      {76, "パスが見つかりません。"},
      {53, "ファイルが見つかりません。"},
      {70, "書き込みできません。"},
      {75, "パス名が無効です。"},
      {61, "ディスクの空き容量が不足しています。"},
      {57, "デバイス I/O エラーです。"},
      {13, "型が一致しません。"},
      {91, "オブジェクト変数または With ブロック変数が設定されていません。"},
      {static_cast<int32_t>(0x80040000u), "長いパスには対応していません。"},
      {5, "プロシージャの呼び出し、または引数が不正です。"},
      {6, "アプリケーション定義またはオブジェクト定義のエラーです。"},
      {static_cast<int32_t>(0x80040003u), "アプリケーション定義またはオブジェクト定義のエラーです。"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescriptionOf(c.number), c.description) << c.number;
}

TEST(ErrorValue, WhatIsNumberColonDescription) {
  ErrorValue e(76, "src", "パスが見つかりません。");
  EXPECT_STREQ(e.what(), "76:パスが見つかりません。");
  ErrorValue big(kErrLongValue, "Tessarine", DescriptionOf(kErrLongValue));
  EXPECT_STREQ(big.what(), "-2147221504:長いパスには対応していません。");
}

TEST(ErrorValue, ErrnoTable) {
  struct Case {
    int err;
    int32_t number;
  } cases[] = {
      {ENOENT, 76}, {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70}, {EROFS, 70},
      {ETXTBSY, 70}, {EBUSY, 70}, {EEXIST, 75}, {EISDIR, 75}, {ENAMETOOLONG, 75},
      {ELOOP, 75}, {EINVAL, 75}, {EXDEV, 75}, {ENOSPC, 61}, {EDQUOT, 61},
      {EFBIG, 61}, {EIO, 57}, {ENXIO, 57}, {ENODEV, 57}, {0, 57},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoToNumber(c.err), c.number) << c.err;
  EXPECT_EQ(ErrnoToNumber(ENOENT, true), 53);
  EXPECT_EQ(ErrnoToNumber(ENOTDIR, true), 53);
  EXPECT_EQ(ErrnoToNumber(EIO, true), 57);  // the flag matters for a missing name only
}

TEST(ErrorValue, RaiseCarriesTableDescriptionAndDefaultSource) {
  try {
    RaiseErrno(ENOSPC);
  } catch (const ErrorValue& e) {
    EXPECT_EQ(e.Number(), 61);
    EXPECT_EQ(e.Source(), "Tessarine");
    EXPECT_EQ(e.Description(), "ディスクの空き容量が不足しています。");
  }
  try {
    RaiseError(91, "Crypt");
  } catch (const ErrorValue& e) {
    EXPECT_EQ(e.Source(), "Crypt");
    EXPECT_STREQ(e.what(), "91:オブジェクト変数または With ブロック変数が設定されていません。");
  }
}

TEST(ErrorValue, TaggingPutsTagsInFrontAndKeepsTheRest) {
  ErrorValue original(70, "Tessarine", "書き込みできません。");
  try {
    try {
      RaiseTagged(original, "GetFileList>");
    } catch (const ErrorValue& e) {
      RaiseTagged(e, "GetFileList>");
    }
  } catch (const ErrorValue& e) {
    EXPECT_EQ(e.Source(), "GetFileList>GetFileList>Tessarine");
    EXPECT_EQ(e.Number(), 70);
    EXPECT_EQ(e.Description(), "書き込みできません。");
    EXPECT_STREQ(e.what(), "70:書き込みできません。");
    return;
  }
  FAIL() << "nothing raised";
}

}  // namespace
}  // namespace tess
