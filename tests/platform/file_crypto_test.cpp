/*
 * Checks that files are enciphered and deciphered in chunks without loss, and that a bad input
 * never costs the user the file it would have replaced. TransformFile does all the work: its first
 * key, if not null, opens the source, and its second, if not null, seals the target, so the same
 * call enciphers, deciphers or changes keys. ReadCipherHeader then tells from a file's header
 * which form it has and which parameters and key check it carries. The refusal tests compare
 * folder snapshots from before and after a call.
 */
#include "platform/file_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

// The tests build their sizes from the chunk length, since the edge cases lie just below, at and
// above a multiple of it.
constexpr uint64_t C = kCipherChunkBytes;

// Content that differs from chunk to chunk, so that a moved chunk is another text.
std::string Content(size_t n) {
  std::string s(n, '\0');
  // The first term alone repeats every 256 bytes; the second adds 7 more in each following chunk,
  // which sets the chunks apart.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / C * 7) & 0xff);
  return s;
}

class FileCryptoTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay above key, whose initialiser reads it. The minimum cost keeps the derivation for
  // each test short.
  const KdfParams params = NewKdfParams(MinimumKdfCost());
  CipherKey key{"correct horse", params};

  std::string P(const std::string& rel) const { return dir / rel; }
  // plain.txt enciphered into enc.bin.
  std::string Encrypt(const std::string& plain) {
    WriteFile(dir.Path(), "plain.txt", plain);
    TransformFile(P("plain.txt"), P("enc.bin"), nullptr, &key, false);
    return ReadFile(P("enc.bin"));
  }
};

TEST_F(FileCryptoTest, RoundTripsEmptyOneChunkBoundaryAndManyChunks) {
  const std::pair<const char*, size_t> sizes[] = {
      {"empty", 0},          {"one byte", 1},           {"one chunk less one", C - 1},
      {"one chunk", C},      {"one chunk and one", C + 1}, {"three chunks", 3 * C},
      {"many chunks", 5 * C + 12345},
  };
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    const std::string plain = Content(size);
    const std::string enc = Encrypt(plain);
    EXPECT_EQ(enc.size(), EncipheredSize(size));
    // An empty plain text is found in any string at position 0, and a single byte is likely to
    // turn up by chance, so only longer content is searched for.
    if (size >= 64) {
      EXPECT_EQ(enc.find(plain.substr(0, 64)), std::string::npos);
    }
    EXPECT_EQ(ReadCipherHeader(P("enc.bin")).form, FileForm::Encrypted);
    TransformFile(P("enc.bin"), P("back.txt"), &key, nullptr, false);
    EXPECT_EQ(ReadFile(P("back.txt")), plain);
  }
  // No temporary file stays beside its target.
  EXPECT_EQ(Snapshot(dir.Path()).find(".tessarine-"), std::string::npos);
}

// The largest plain file a FAT32 drive takes enciphered: its growth counts against the
// limit of 4 GiB - 1.
TEST(CipherGrowthTest, CountsTheHeaderAndOneTagPerChunkAgainstADriveLimit) {
  constexpr uint64_t kFat32Max = (uint64_t{1} << 32) - 1;
  // An empty file still has one chunk and so one tag, while C + 1 bytes need a second chunk and a
  // second tag.
  EXPECT_EQ(EncipheredSize(0), kCipherHeaderBytes + kCipherTagBytes);
  EXPECT_EQ(EncipheredSize(C), C + kCipherHeaderBytes + kCipherTagBytes);
  EXPECT_EQ(EncipheredSize(C + 1), C + 1 + kCipherHeaderBytes + 2 * kCipherTagBytes);
  // The start value subtracts the tags that a plain file of the full limit would need, which is at
  // least as many as the answer needs, so it surely fits. The loop then climbs to the exact
  // largest size, and the two checks below hold it from both sides.
  uint64_t fits = kFat32Max - (kFat32Max / C + 1) * kCipherTagBytes - kCipherHeaderBytes;
  while (EncipheredSize(fits + 1) <= kFat32Max) ++fits;
  EXPECT_LE(EncipheredSize(fits), kFat32Max);
  EXPECT_GT(EncipheredSize(fits + 1), kFat32Max);
  EXPECT_LT(fits, kFat32Max - 1000000);  // about a megabyte of tags
}

TEST_F(FileCryptoTest, SameKeyTextAndSaltGiveTheSameKeyOnAnotherDerivation) {
  const std::string plain = Content(C + 7);
  Encrypt(plain);
  // Derived anew from the same text and parameters, as on a later run; nothing of the first key
  // object is used.
  CipherKey again("correct horse", params);
  TransformFile(P("enc.bin"), P("back.txt"), &again, nullptr, false);
  EXPECT_EQ(ReadFile(P("back.txt")), plain);
}

// Every way a drive file can be wrong: refused with its own error, and the local copy
// it would replace is the same bytes afterwards, with no temporary file beside it.
TEST_F(FileCryptoTest, BadDriveFilesAreRefusedAndTheLocalCopyStaysAsItWas) {
  const std::string plain = Content(3 * C + 100);
  const std::string good = Encrypt(plain);
  // An enciphered chunk is longer than a plain one by its tag, so chunk n starts at h + n * chunk.
  // The good file has three full chunks and a last one of 100 bytes plus its tag.
  const size_t chunk = C + kCipherTagBytes, h = kCipherHeaderBytes;
  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  std::string swapped = good;
  // Both pieces are taken from the untouched copy, so the second replacement doesn't read what the
  // first has just written.
  swapped.replace(h, chunk, good.substr(h + chunk, chunk));
  swapped.replace(h + chunk, chunk, good.substr(h, chunk));
  std::string newer = good;
  newer[8] = 2;
  CipherKey other("wrong horse", params);
  // The same text as key but with newly made parameters, whose salt differs, so the derived key
  // differs too.
  CipherKey otherSalt("correct horse", NewKdfParams(MinimumKdfCost()));

  struct Row {
    const char* name;
    std::string drive;
    const CipherKey* key;
    int32_t error;
  };
  // The error tells the cases apart. A file without a whole header, even one byte short, counts as
  // not encrypted; a mismatch in the key check counts as a wrong key; anything that fails after
  // that counts as damage. Cutting at h + 3 * chunk leaves only whole, valid chunks, so just the
  // absence of the final one can give the cut away.
  const Row rows[] = {
      {"byte flipped in the first chunk", flip(h + 10), &key, kErrCipherDamaged},
      {"byte flipped in the last tag", flip(good.size() - 1), &key, kErrCipherDamaged},
      {"byte flipped in the authenticated header", flip(10), &key, kErrCipherDamaged},
      {"byte flipped in the stream header", flip(60), &key, kErrCipherDamaged},
      {"key check value flipped", flip(45), &key, kErrCipherWrongKey},
      {"cut by one byte", good.substr(0, good.size() - 1), &key, kErrCipherDamaged},
      {"last chunk cut off", good.substr(0, h + 3 * chunk), &key, kErrCipherDamaged},
      {"header alone", good.substr(0, h), &key, kErrCipherDamaged},
      {"header cut", good.substr(0, h - 1), &key, kErrCipherNotEncrypted},
      {"data after the final chunk", good + std::string(40, 'x'), &key, kErrCipherDamaged},
      {"two chunks swapped", swapped, &key, kErrCipherDamaged},
      {"wrong key", good, &other, kErrCipherWrongKey},
      {"same key text, another salt", good, &otherSalt, kErrCipherWrongKey},
      {"plain file", plain, &key, kErrCipherNotEncrypted},
      {"empty plain file", "", &key, kErrCipherNotEncrypted},
      {"newer version", newer, &key, kErrCipherNewerFormat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own target folder, so the snapshot shows leftovers of that row alone.
    TempDir local;
    WriteFile(local.Path(), "doc.txt", "the local copy", test::kT);
    WriteFile(dir.Path(), "drive.bin", row.drive);
    const std::string before = Snapshot(local.Path());
    EXPECT_ERROR_VALUE(TransformFile(P("drive.bin"), local / "doc.txt", row.key, nullptr, false),
                       row.error, kProductName);
    EXPECT_EQ(Snapshot(local.Path()), before);
    // The snapshot holds names and contents, so a rewrite with equal bytes would show only in the
    // time.
    EXPECT_EQ(test::Mtime(local / "doc.txt"), test::kT);
  }
}

TEST_F(FileCryptoTest, MissingTargetFolderIsTheComponentsOwnErrorAndWritesNothing) {
  WriteFile(dir.Path(), "plain.txt", "x");
  EXPECT_ERROR_VALUE(TransformFile(P("plain.txt"), P("no/such/enc.bin"), nullptr, &key, false),
                     kErrCipherNoFolder, kProductName);
  EXPECT_ERROR_VALUE(TransformFile(P("gone.txt"), P("enc.bin"), nullptr, &key, false),
                     kErrFileNotFound, kProductName);
  // Neither refused call leaves an output or a temporary file behind.
  EXPECT_EQ(Snapshot(dir.Path()), "plain.txt=x\n");
}

TEST_F(FileCryptoTest, InPlaceRewriteKeepsTimesAndTurnsEveryForm) {
  const std::string plain = Content(C + 3);
  WriteFile(dir.Path(), "f", plain, test::kT);
  CipherKey next("new key", NewKdfParams(MinimumKdfCost()));
  // Source and target are one path here and in the steps below, and the last argument true carries
  // the old write time over to the new file.
  TransformFile(P("f"), P("f"), nullptr, &key, true);  // plain to encrypted
  EXPECT_EQ(ReadCipherHeader(P("f")).params, params);
  TransformFile(P("f"), P("f"), &key, &next, true);  // one key to another
  EXPECT_EQ(ReadCipherHeader(P("f")).check, next.Check());
  // The first key no longer opens the file. The refusal must leave it whole, as the next step
  // deciphers it with the new key.
  EXPECT_ERROR_VALUE(TransformFile(P("f"), P("f"), &key, nullptr, true), kErrCipherWrongKey,
                     kProductName);
  TransformFile(P("f"), P("f"), &next, nullptr, true);  // back to plain
  EXPECT_EQ(ReadFile(P("f")), plain);
  EXPECT_EQ(test::Mtime(P("f")), test::kT);
}

TEST_F(FileCryptoTest, BlankKeyTextsAndOutlandishParametersDeriveNothing) {
  for (const char* text : {"", " ", "\t \r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_ERROR_VALUE(CipherKey(text, params), kErrCipherBlankKey, kProductName);
  }
  // A limit of 2^40 bytes, 1 TiB, could come from a file's header; it is answered with an error
  // instead of an attempt to use that much memory.
  KdfParams huge = params;
  huge.memLimit = uint64_t{1} << 40;
  EXPECT_ERROR_VALUE(CipherKey("k", huge), kErrCipherNewerFormat, kProductName);
}

}  // namespace
}  // namespace tess
