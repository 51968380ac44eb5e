// The re-write of a drive copy from one form to another, and a kill at every step of it.
#include "engine/cipher_rewrite.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "engine/cipher_drive.h"
#include "engine/sync_run.h"
#include "platform/file_crypto.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kT;
using test::ReadFile;
using test::WriteFile;

const std::map<std::string, std::string> kFiles = {
    {"a.txt", "alpha"},
    {"empty.txt", ""},
    {"sub/big.bin", std::string(2 * kCipherChunkBytes + 9, 'z')},
    {"sub/deep/c.txt", "gamma"},
};

FileSystem& Fs() { return test::RealFileSystem(); }

// A drive copy in the form of key (empty: plain), each file dated kT.
void MakeDrive(const std::string& root, const std::string& key) {
  std::unique_ptr<CipherKey> k;
  if (!key.empty()) {
    k = std::make_unique<CipherKey>(key, NewKdfParams(MinimumKdfCost()));
    WriteCipherRecord(Fs(), root, {false, CipherForm::Of(*k), {}});
  }
  for (const auto& [rel, content] : kFiles) {
    WriteFile(root, rel, content, kT);
    if (k) {
      TransformFile(root + "/" + rel, root + "/" + rel, nullptr, k.get(), true);
    }
  }
}

// The content of rel as it reads with key (empty: plain); "" with *ok false when it
// does not read that way.
std::string ReadAs(const std::string& root, const std::string& rel, const std::string& key,
                   bool* ok) {
  const std::string path = root + "/" + rel;
  const CipherHeaderInfo h = ReadCipherHeader(path);
  *ok = false;
  if (key.empty()) {
    *ok = h.form == FileForm::Plain;
    return *ok ? ReadFile(path) : "";
  }
  if (h.form != FileForm::Encrypted) return "";
  CipherKey k(key, h.params);
  if (!(k.Check() == h.check)) return "";
  test::TempDir out;
  TransformFile(path, out / "f", &k, nullptr, false);
  *ok = true;
  return ReadFile(out / "f");
}

// Every file whole and in one of the two forms; with onlyNew, in the new one.
void ExpectReadable(const std::string& root, const std::string& oldKey, const std::string& newKey,
                    bool onlyNew) {
  for (const auto& [rel, content] : kFiles) {
    SCOPED_TRACE(rel);
    bool ok = false;
    std::string got = ReadAs(root, rel, newKey, &ok);
    if (!ok && !onlyNew) got = ReadAs(root, rel, oldKey, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, content);
    EXPECT_EQ(test::Mtime(root + "/" + rel), kT);
  }
}

struct Turn {
  const char* name;
  std::string oldKey, newKey;
};
const Turn kTurns[] = {
    {"plain to encrypted", "", "new key"},
    {"one key to another", "old key", "new key"},
    {"encrypted to plain", "old key", ""},
};

RewriteOutcome Rewrite(const std::string& root, const Turn& t, const RewriteHooks& hooks = {}) {
  return RewriteDriveCopy(Fs(), root, t.newKey, [&] { return t.oldKey; }, MinimumKdfCost(),
                          hooks);
}

TEST(CipherRewriteTest, TurnsTheDriveCopyIntoEachFormWithProgressAndTheRecordToMatch) {
  for (const Turn& t : kTurns) {
    SCOPED_TRACE(t.name);
    test::TempDir drive;
    MakeDrive(drive.Path(), t.oldKey);
    size_t last = 0;
    RewriteHooks hooks;
    hooks.progress = [&](size_t done, size_t total, const std::string&) {
      EXPECT_EQ(total, kFiles.size());
      last = done;
    };
    EXPECT_EQ(Rewrite(drive.Path(), t, hooks), RewriteOutcome::Rewritten);
    EXPECT_EQ(last, kFiles.size());
    ExpectReadable(drive.Path(), t.oldKey, t.newKey, true);
    const auto record = ReadCipherRecord(Fs(), drive.Path());
    EXPECT_EQ(record.has_value(), !t.newKey.empty());
    EXPECT_FALSE(record && record->rewriting);
    // Done is done.
    EXPECT_EQ(RewriteDriveCopy(Fs(), drive.Path(), t.newKey, [&] { return t.newKey; },
                               MinimumKdfCost()),
              RewriteOutcome::AlreadyInForm);
  }
}

TEST(CipherRewriteTest, AWrongOldKeyOrAnotherNewKeyForAnUnfinishedRewriteChangesNothing) {
  test::TempDir drive;
  MakeDrive(drive.Path(), "old key");
  const std::string before = test::Snapshot(drive.Path());
  EXPECT_ERROR_VALUE(RewriteDriveCopy(Fs(), drive.Path(), "new key", [] { return "guess"; },
                                      MinimumKdfCost()),
                     kErrCipherWrongKey, kProductName);
  EXPECT_ERROR_VALUE(RewriteDriveCopy(Fs(), drive.Path(), "new key", [] { return ""; },
                                      MinimumKdfCost()),
                     kErrCipherWrongKey, kProductName);
  EXPECT_EQ(test::Snapshot(drive.Path()), before);

  // Stopped after its record: a resume with another new key is refused.
  RewriteHooks stop;
  stop.atStep = [] { throw std::runtime_error("stop"); };
  EXPECT_THROW(Rewrite(drive.Path(), kTurns[1], stop), std::runtime_error);
  EXPECT_ERROR_VALUE(RewriteDriveCopy(Fs(), drive.Path(), "third key", [] { return "old key"; },
                                      MinimumKdfCost()),
                     kErrRewriteKeyDiffers, kProductName);
  EXPECT_ERROR_VALUE(RewriteDriveCopy(Fs(), drive.Path(), "", [] { return "old key"; },
                                      MinimumKdfCost()),
                     kErrRewriteKeyDiffers, kProductName);
  ExpectReadable(drive.Path(), "old key", "new key", false);
}

// The process ends (SIGKILL) at each step in turn: every file reads whole in the old or
// the new form, a sync run refuses the half re-written copy, and the next call finishes.
TEST(CipherRewriteTest, KilledAtEveryStepLeavesEachFileReadableAndTheNextCallFinishes) {
  for (const Turn& t : kTurns) {
    SCOPED_TRACE(t.name);
    for (int killAt = 1;; ++killAt) {
      SCOPED_TRACE(killAt);
      test::TempDir drive;
      MakeDrive(drive.Path(), t.oldKey);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int steps = 0;
        RewriteHooks hooks;
        hooks.atStep = [&] {
          if (++steps == killAt) raise(SIGKILL);
        };
        try {
          Rewrite(drive.Path(), t, hooks);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_GT(killAt, 2);  // the record and at least one file were steps
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status));
      ExpectReadable(drive.Path(), t.oldKey, t.newKey, false);
      const auto record = ReadCipherRecord(Fs(), drive.Path());
      ASSERT_TRUE(record.has_value());
      EXPECT_TRUE(record->rewriting);

      test::TwoTrees run;
      test::EngineFixture& f = run.f;
      f.ctx.CryptKey = t.newKey;
      EXPECT_EQ(test::Sync(f, run.L(), drive.Path() + "/"),
                RunEnd::Failed);
      EXPECT_EQ(test::Snapshot(run.localDir.Path()), "");

      // A copy the kill cut short in the middle of a file stays hidden and goes.
      WriteFile(drive.Path(), "sub/.tessarine-" + std::to_string(child) + "-9.tmp", "half");
      EXPECT_EQ(Rewrite(drive.Path(), t), RewriteOutcome::Rewritten);
      ExpectReadable(drive.Path(), t.oldKey, t.newKey, true);
      EXPECT_EQ(test::Snapshot(drive.Path()).find(".tmp"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tess
