/*
 * Checks where profiles are kept. One test feeds the choice plain values, one reads the
 * configuration home out of the environment, and the last two run the whole lookup on temporary
 * folders. The environment belongs to the whole process, so these tests change it only through a
 * scope guard that puts the former value back.
 */
#include "platform/profile_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/tree.h"

namespace tess {
namespace {

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, as setenv or unsetenv may invalidate the pointer
    // getenv gave. A variable that was unset leaves old_ empty, so the destructor can tell it from
    // one set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Held as a pointer and read again in the destructor, so the name must outlive the guard; the
  // callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProfileFolder, ChoiceByProgramFolder) {
  struct Row {
    const char* name;
    std::string program;
    bool writable;
    std::string configHome;
    std::string expected;
  };
  // Only the exact system folders are excluded: "/usr/bin" goes to the configuration home even
  // when writable, "/usr/bin/tess" does not.
  const Row rows[] = {
      {"portable copy the user can write", "/home/me/apps/tessarine", true, "/home/me/.config",
       "/home/me/apps/tessarine"},
      {"folder the user cannot write", "/opt/tessarine", false, "/home/me/.config",
       "/home/me/.config/tessarine"},
      {"installed, run by a user", "/usr/bin", false, "/home/me/.config",
       "/home/me/.config/tessarine"},
      // root may write anywhere: the system's program folders still get no profiles.
      {"installed, run by root", "/usr/bin", true, "/root/.config", "/root/.config/tessarine"},
      {"installed by hand under /usr/local", "/usr/local/bin", true, "/root/.config",
       "/root/.config/tessarine"},
      {"a folder below a system one is a portable copy", "/usr/bin/tess", true, "/c",
       "/usr/bin/tess"},
      {"a configuration folder with a final separator", "/usr/bin", false, "/c/", "/c/tessarine"},
      {"no home at all: the program folder", "/usr/bin", false, "", "/usr/bin"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ChooseProfileFolder(r.program, r.writable, r.configHome), r.expected) << r.name;
  }
}

TEST(ProfileFolder, ConfigHomeFromTheEnvironment) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Row rows[] = {
      {"XDG_CONFIG_HOME set", "/x/cfg", "/home/me", "/x/cfg"},
      {"XDG_CONFIG_HOME with final separators", "/x/cfg//", "/home/me", "/x/cfg"},
      {"XDG_CONFIG_HOME empty", "", "/home/me", "/home/me/.config"},
      {"XDG_CONFIG_HOME relative is ignored", "cfg", "/home/me/", "/home/me/.config"},
      {"unset", std::nullopt, "/home/me", "/home/me/.config"},
      {"no absolute home either", std::nullopt, "me", ""},
      {"nothing set", std::nullopt, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    // Both guards end with the iteration, so no row sees the values of the one before. An empty
    // string sets the variable to "", a different case from nullopt, though both fall back to
    // HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", r.xdg);
    ScopedEnv home("HOME", r.home);
    EXPECT_EQ(XdgBaseFolder("XDG_CONFIG_HOME", ".config"), r.expected) << r.name;
  }
}

TEST(ProfileFolder, InstalledProgramMakesItsUserFolder) {
  test::TempDir dir;
  // Neither "new" nor "new/config" exists yet, so the call has to make three levels. The absolute
  // path also keeps the test out of the real home.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir / "new/config");
  const std::string folder = ProfileFolder("/usr/bin");
  EXPECT_EQ(folder, dir / "new/config/tessarine");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // profiles name the user's folders: theirs alone
  EXPECT_EQ(ProfileFolder("/usr/bin"), folder);  // an existing folder is taken as it is
}

TEST(ProfileFolder, PortableCopyKeepsItsProgramFolder) {
  test::TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir / "config");
  // The temporary folder is writable and no system folder, so it is returned unchanged.
  EXPECT_EQ(ProfileFolder(dir.Path()), dir.Path());
  struct stat st {};
  EXPECT_NE(stat((dir / "config").c_str(), &st), 0);  // nothing made for it
}

}  // namespace
}  // namespace tess
