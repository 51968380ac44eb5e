/*
 * Finds the running executable's folder through /proc and cuts paths at their last separator.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace tess {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  std::string folder = ParentPart(exe);
  // For "/tess" the parent is empty, which here means the root, so the separator itself is
  // returned.
  return folder.empty() ? std::string(kSepStr) : folder;
}

std::string FolderPartWithSep(std::string_view path) { return std::string(FolderPartOf(path)); }

std::string ParentPart(std::string_view path) {
  size_t p = path.rfind(kSep);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p));
}

}  // namespace tess
