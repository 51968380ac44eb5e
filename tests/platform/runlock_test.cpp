#include "platform/runlock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

// Exit status of a child process that tries the lock: 0 taken, 1 held elsewhere.
int TryInChild(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    try {
      _exit(TryAcquireRunLock(path) ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunLock, OneHolderAtATime) {
  test::TempDir dir;
  const std::string path = dir / "profile.lock";
  {
    auto lock = TryAcquireRunLock(path);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(TryInChild(path), 1);
    EXPECT_EQ(TryAcquireRunLock(path), nullptr);  // a second open in this process too
  }
  EXPECT_EQ(TryInChild(path), 0);  // released with the object
  EXPECT_NE(TryAcquireRunLock(path), nullptr);
}

TEST(RunLock, LockFileInAMissingFolderRaises) {
  test::TempDir dir;
  EXPECT_ERROR_VALUE(TryAcquireRunLock(dir / "gone/profile.lock"), kErrPathNotFound, "Tessarine");
}

}  // namespace
}  // namespace tess
