// tessarine-cli with encrypted drive copies: keys from the profile, a descriptor or the
// environment (never the command line), and the re-write command.
#include "cli/cipher_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/file_crypto.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess::cli {
namespace {

using test::kT;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Result {
  int status;
  std::string out, err;
};

// Sets an environment variable for one scope.
struct EnvScope {
  std::string name;
  EnvScope(std::string n, const std::string& value) : name(std::move(n)) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvScope() { unsetenv(name.c_str()); }
};

// A descriptor that holds text, for --key-fd.
std::string FdWith(const std::string& text) {
  // The text is written before anything reads it, so it has to fit in the pipe's buffer. Closing
  // the write end gives the reader an end of file after the text. The read end stays open, because
  // RunCli works in this same process and reaches it by its number.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  return std::to_string(fds[0]);
}

// Two local folders share one removable folder, so a second profile can read back what the first
// one put on the drive.
class CipherCliTest : public ::testing::Test {
 protected:
  FileSystem& fs = test::RealFileSystem();
  test::RecordingEventLog events;
  TempDir prog, localDir, otherLocal, removableDir;

  // Standard input is empty, so a question meets the end of the input and the run cannot complete
  // by being answered.
  Result Cli(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunCli(args, in, out, err, prog.Path(), fs, events);
    return {status, out.str(), err.str()};
  }
  // Writes the whole file anew, which drops any stamps an earlier run recorded. An empty key
  // leaves the Crypt line out altogether.
  void Profile(const std::string& name, const std::string& local, const std::string& key) {
    WriteFile(prog.Path(), name + ".ini",
              "[Path]\r\nLocal=" + local + "/\r\nRemove=" + removableDir.Path() + "/\r\n" +
                  (key.empty() ? "" : "Crypt=" + key + "\r\n"));
  }
  // The key of profile p, the rest of it (its stamps) as it is.
  void SetKey(const std::string& key) {
    // The store asks this function for the profile's name, so SetKey works on p alone.
    ProfileStore store(fs, prog.Path(), [] { return std::string("p"); });
    if (key.empty())
      store.DeleteProfileValues(kPathSection, {kCryptKey});
    else
      store.WriteProfileValue(kPathSection, kCryptKey, key);
  }
  FileForm DriveForm(const std::string& rel) { return ReadCipherHeader(removableDir / rel).form; }
};

TEST_F(CipherCliTest, AProfileWithAKeyEncryptsAndItsFileIsKeptFromOtherUsers) {
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  Profile("p", localDir.Path(), "the key");
  // Opens the file to group and others whatever the umask is, so that the check below sees the run
  // take those bits away.
  chmod((prog / "p.ini").c_str(), 0644);
  Result r = Cli({"p"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(DriveForm("a.txt"), FileForm::Encrypted);
  struct stat st {};
  ASSERT_EQ(stat((prog / "p.ini").c_str(), &st), 0);
  // 077 selects the bits of group and others: 0644 would leave 044 here, 0600 leaves 0.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Another profile with the same key text reads the drive copy.
  Profile("q", otherLocal.Path(), "the key");
  // The local folder of q is empty, so its a.txt can only come from the encrypted copy.
  r = Cli({"q"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(ReadFile(otherLocal / "a.txt"), "alpha");
  EXPECT_EQ(r.err.find("the key"), std::string::npos);
}

TEST_F(CipherCliTest, AProfileWithoutItsKeyTakesItFromADescriptorOrTheEnvironment) {
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  Profile("p", localDir.Path(), "the key");
  ASSERT_EQ(Cli({"p"}).status, kExitCompleted);

  // A profile kept on the drive holds no key.
  Profile("q", otherLocal.Path(), "");
  // Without a key the run stops at the encrypted copy, names the command that re-writes it and
  // leaves the local folder empty.
  Result r = Cli({"q"});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.err.find("tessarine-cli --rewrite-drive q"), std::string::npos) << r.err;
  EXPECT_EQ(test::Snapshot(otherLocal.Path()), "");

  r = Cli({"--key-fd", FdWith("wrong key\n"), "q"});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.err.find("鍵が違います。"), std::string::npos) << r.err;
  EXPECT_EQ(test::Snapshot(otherLocal.Path()), "");

  // The line end after the text is not part of the key: "the key\n" opens what p encrypted with
  // "the key". The option takes its value after an equals sign as well as in the next argument.
  r = Cli({"--key-fd=" + FdWith("the key\n"), "q"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(ReadFile(otherLocal / "a.txt"), "alpha");

  test::RemoveTree(otherLocal / "a.txt");
  EnvScope env("TESSARINE_KEY", "the key");
  WriteFile(localDir.Path(), "b.txt", "beta", kT);
  ASSERT_EQ(Cli({"p"}).status, kExitCompleted);
  // With no descriptor given and no Crypt line in q, the environment is the one source left for
  // the key.
  r = Cli({"q"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(ReadFile(otherLocal / "b.txt"), "beta");
  // A descriptor that is not a number is an argument error, even though the environment still
  // offers a good key.
  EXPECT_EQ(Cli({"--key-fd", "x", "q"}).status, kExitBadArguments);
}

TEST_F(CipherCliTest, RewriteTurnsAPlainDriveCopyEncryptedThenToAnotherKeyThenPlain) {
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  Profile("p", localDir.Path(), "");
  ASSERT_EQ(Cli({"p"}).status, kExitCompleted);

  // Changing the key through the store keeps the stamps of the first run. The drive copy is still
  // plain, so an ordinary run has to fail until it is re-written.
  SetKey("first key");
  Result r = Cli({"p"});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.err.find("tessarine-cli --rewrite-drive p"), std::string::npos) << r.err;
  EXPECT_EQ(Cli({"--rewrite-drive", "--check", "p"}).status, kExitBadArguments);

  // A plain drive copy needs no old key: the new one comes from the profile.
  r = Cli({"--rewrite-drive", "p"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_NE(r.out.find("書き換え 1/1: a.txt"), std::string::npos) << r.out;
  EXPECT_EQ(DriveForm("a.txt"), FileForm::Encrypted);
  r = Cli({"p"});
  ASSERT_EQ(r.status, kExitCompleted) << r.out << r.err;

  SetKey("second key");
  r = Cli({"--rewrite-drive", "p"});  // no current key given
  EXPECT_EQ(r.status, kExitFailed);
  // The profile holds the key to write with, the descriptor the key the drive copy has now.
  r = Cli({"--rewrite-drive", "--old-key-fd", FdWith("first key"), "p"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  ASSERT_EQ(Cli({"p"}).status, kExitCompleted);

  // With no key in the profile the re-write goes back to plain files, and the old key comes from
  // the environment this time.
  SetKey("");
  EnvScope env("TESSARINE_OLD_KEY", "second key");
  r = Cli({"--rewrite-drive", "p"});
  ASSERT_EQ(r.status, kExitCompleted) << r.err;
  // Reads the drive's bytes as they are, so equal text means that no cipher header is left.
  EXPECT_EQ(ReadFile(removableDir / "a.txt"), "alpha");
  r = Cli({"p"});
  EXPECT_EQ(r.status, kExitCompleted) << r.err;
}

}  // namespace
}  // namespace tess::cli
