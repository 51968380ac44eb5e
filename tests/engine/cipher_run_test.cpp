// Runs with the libsodium component: what reaches the drive, what comes back, and every
// drive copy that the run must refuse before it changes anything.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <unistd.h>

#include "engine/cipher_drive.h"
#include "engine/file_ops.h"
#include "engine/sodium_cipher.h"
#include "engine/sync_run.h"
#include "platform/file_crypto.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kT;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

const std::string kBig(3 * kCipherChunkBytes + 5, 'b');

class CipherRunTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  SodiumCipher cipher{MinimumKdfCost()};

  void SetUp() override { Use(f, "the key text"); }
  void Use(test::EngineFixture& fx, const std::string& key) {
    fx.ctx.Cipher = &cipher;
    fx.ctx.CryptKey = key;
    cipher.SetKey(key);
  }
  // A last-write time after the stamps a run writes.
  int64_t Later() const { return clock.at + 60; }
  // The texts of the error boxes the run showed.
  std::string Boxes(const test::EngineFixture& fx) const {
    std::string all;
    for (const auto& c : fx.prompt.calls) all += c.text + "\n";
    return all;
  }
  void FirstRun() {
    WriteFile(localDir.Path(), "a.txt", "alpha", kT);
    WriteFile(localDir.Path(), "sub/big.bin", kBig, kT + 1);
    Profile("");
    ASSERT_EQ(Sync(), RunEnd::Completed) << Boxes(f);
  }
};

TEST_F(CipherRunTest, DriveCopyIsEncryptedAndAnotherMachineWithTheKeyTextReadsItBack) {
  FirstRun();
  for (const char* rel : {"a.txt", "sub/big.bin"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(ReadCipherHeader(removableDir / rel).form, FileForm::Encrypted);
    EXPECT_EQ(test::Mtime(removableDir / rel), test::Mtime(localDir / rel));
  }
  EXPECT_EQ(ReadFile(removableDir / "a.txt").find("alpha"), std::string::npos);
  EXPECT_TRUE(ReadCipherRecord(f.fs, R()).has_value());

  // The local disk is lost: a fresh profile elsewhere with the same key text.
  test::EngineFixture other(fs);
  test::TempDir newLocal;
  SodiumCipher otherCipher{MinimumKdfCost()};
  other.ctx.Cipher = &otherCipher;
  other.ctx.CryptKey = "the key text";
  otherCipher.SetKey("the key text");
  ASSERT_EQ(test::Sync(other, newLocal.Path() + "/", R()),
            RunEnd::Completed)
      << Boxes(other);
  EXPECT_EQ(ReadFile(newLocal / "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(newLocal / "sub/big.bin"), kBig);
}

TEST_F(CipherRunTest, NoChangeRunCopiesNothingAndAChangeGoesBothWays) {
  FirstRun();
  const std::string drive = RemovableTree();
  RunTally tally;
  f.ctx.Tally = &tally;
  ASSERT_EQ(Sync(), RunEnd::Completed) << Boxes(f);
  EXPECT_EQ(RemovableTree(), drive);
  EXPECT_EQ(tally.BytesWritten, 0u);

  WriteFile(localDir.Path(), "a.txt", "alpha 2", Later());
  ASSERT_EQ(Sync(), RunEnd::Completed) << Boxes(f);
  test::TempDir back;
  std::string src = removableDir / "a.txt", dst = back / "a.txt";
  cipher.DecryptFile(src, dst);
  EXPECT_EQ(ReadFile(dst), "alpha 2");
}

TEST_F(CipherRunTest, WrongKeyEndsTheRunBeforeAnythingIsWritten) {
  FirstRun();
  WriteFile(localDir.Path(), "a.txt", "newer", Later());
  WriteFile(localDir.Path(), "new.txt", "new", Later());
  const std::string local = LocalTree(), drive = RemovableTree(), profile = ReadFile(f.ProfilePath());
  Use(f, "another key text");
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_NE(Boxes(f).find("鍵が違います。"), std::string::npos) << Boxes(f);
  EXPECT_EQ(LocalTree(), local);
  EXPECT_EQ(RemovableTree(), drive);
  EXPECT_EQ(ReadFile(f.ProfilePath()), profile);
}

// Each drive copy that is not in the profile's form: refused with a message that names
// the command, both trees and the profile as they were.
TEST_F(CipherRunTest, DriveCopiesOfAnotherFormAreRefusedNamingTheCommand) {
  struct Row {
    const char* name;
    std::string drive;   // content of the drive's x.txt; empty: none
    bool record;         // an encrypted drive copy's record (the first run's)
    bool rewriting;      // a re-write that has not finished
    std::string key;
    int32_t error;
  };
  const Row rows[] = {
      {"plain drive copy, profile with a key", "plain", false, false, "k", kErrCipherMix},
      {"encrypted drive copy, profile without a key", "", true, false, "", kErrCipherMix},
      {"unfinished re-write", "", true, true, "the key text", kErrCipherRewriting},
      {"blank key", "", false, false, "  ", kErrCipherBlankKey},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TwoTrees t;
    t.Profile("");
    WriteFile(t.localDir.Path(), "l.txt", "local", kT);
    if (!row.drive.empty()) WriteFile(t.removableDir.Path(), "x.txt", row.drive, kT);
    if (row.record) {
      CipherKey key("the key text", NewKdfParams(MinimumKdfCost()));
      WriteCipherRecord(t.fs, t.R(), {row.rewriting, CipherForm::Of(key), {}});
    }
    SodiumCipher c{MinimumKdfCost()};
    t.f.ctx.Cipher = &c;
    t.f.ctx.CryptKey = row.key;
    c.SetKey(row.key);
    const std::string local = t.LocalTree(), drive = t.RemovableTree();
    EXPECT_EQ(t.Sync(), RunEnd::Failed);
    ASSERT_EQ(t.f.prompt.calls.size(), 1u);
    const std::string& box = t.f.prompt.calls[0].text;
    EXPECT_NE(box.find(std::to_string(row.error)), std::string::npos) << box;
    if (row.error != kErrCipherBlankKey) {
      EXPECT_NE(box.find("tessarine-cli --rewrite-drive test"), std::string::npos) << box;
    }
    EXPECT_EQ(t.LocalTree(), local);
    EXPECT_EQ(t.RemovableTree(), drive);
  }
}

TEST_F(CipherRunTest, AnAlteredDriveFileLeavesTheLocalCopyItWouldReplace) {
  FirstRun();
  std::string bytes = ReadFile(removableDir / "sub/big.bin");
  bytes[bytes.size() / 2] ^= 0x20;
  WriteFile(removableDir.Path(), "sub/big.bin", bytes, Later());
  Sync();
  EXPECT_NE(Boxes(f).find("壊れているか、書き換えられています"), std::string::npos) << Boxes(f);
  EXPECT_EQ(ReadFile(localDir / "sub/big.bin"), kBig);
  EXPECT_EQ(test::Mtime(localDir / "sub/big.bin"), kT + 1);
  EXPECT_EQ(Snapshot(localDir.Path()).find(".tessarine-"), std::string::npos);
}

// The component goes by path; a link on the way in either tree is refused before it
// reads or writes, so nothing outside the two trees is touched.
TEST_F(CipherRunTest, ALinkOnTheWayIsNeverFollowedByTheComponent) {
  FirstRun();
  test::TempDir outside;
  WriteFile(outside.Path(), "a.txt", "outside", kT);
  WriteFile(localDir.Path(), "lnk/keep.txt", "k", kT);
  ASSERT_EQ(symlink(outside.Path().c_str(), (removableDir / "lnk").c_str()), 0);
  const FolderPin l = f.fs.PinFolder(L()), r = f.fs.PinFolder(R());
  EXPECT_THROW(TransferFile(f.ctx, l, r, "lnk/keep.txt", Towards::Removable), LinkOnTheWay);
  EXPECT_THROW(TransferFile(f.ctx, r, l, "lnk/a.txt", Towards::Local), LinkOnTheWay);
  EXPECT_EQ(Snapshot(outside.Path()), "a.txt=outside\n");
  EXPECT_EQ(ReadFile(localDir / "lnk/keep.txt"), "k");
}

TEST_F(CipherRunTest, DryRunOnAnEmptyDriveWritesNoRecord) {
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  Profile("");
  ASSERT_EQ(Sync(true), RunEnd::Completed) << Boxes(f);
  EXPECT_EQ(RemovableTree(), "");
}

}  // namespace
}  // namespace tess
