/*
 * Chooses where profiles are kept and makes that folder when it lies outside the program's own.
 * ProfileFolder gathers the facts, write permission and environment, and ChooseProfileFolder
 * decides from those values alone, without touching the disk. Only a result that differs from the
 * program folder is then created.
 */
#include "platform/profile_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace tess {

std::string XdgBaseFolder(const char* variable, std::string_view homeRelative) {
  // The base-directory rules ignore a relative value, as if the variable were unset.
  auto absolute = [](const char* v) { return v != nullptr && v[0] == kSep; };
  std::string base;
  // An empty value counts as relative, since its first character is the terminator, and falls
  // through to HOME.
  if (const char* x = std::getenv(variable); absolute(x)) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); absolute(h)) {
    base = WithSep(h) + std::string(homeRelative);
  }
  return WithoutTrailingSeps(std::move(base));
}

// Compares whole names after trimming: "/usr/bin/" matches, "/usr/bin/sub" does not. Links are not
// resolved.
bool IsSystemProgramFolder(std::string_view folder) {
  static constexpr std::string_view kFolders[] = {
      "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
      "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"};
  const std::string bare = WithoutTrailingSeps(std::string(folder));
  for (std::string_view f : kFolders) {
    if (bare == f) return true;
  }
  return false;
}

std::string ChooseProfileFolder(const std::string& programFolder, bool programFolderWritable,
                                const std::string& configHome) {
  // An empty configHome wins over both other tests, even for a system folder.
  if ((programFolderWritable && !IsSystemProgramFolder(programFolder)) || configHome.empty()) {
    return programFolder;
  }
  return WithSep(configHome) + "tessarine";
}

namespace {

// mkdir -p with mode 0700 for each folder it makes; errors are left to the first write.
void MakeUserFolder(const std::string& path) {
  // The search starts at 1 to skip the leading separator. "/home/u/.config" tries "/home",
  // "/home/u", then the whole path; EEXIST moves on to the next part.
  for (size_t p = path.find(kSep, 1);; p = path.find(kSep, p + 1)) {
    const std::string part = p == std::string::npos ? path : path.substr(0, p);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (p == std::string::npos) return;
  }
}

}  // namespace

std::string ProfileFolder(const std::string& program) {
  const bool writable = faccessat(AT_FDCWD, program.c_str(), W_OK, AT_EACCESS) == 0;
  const std::string folder =
      ChooseProfileFolder(program, writable, XdgBaseFolder("XDG_CONFIG_HOME", ".config"));
  if (folder != program) MakeUserFolder(folder);
  return folder;
}

}  // namespace tess
