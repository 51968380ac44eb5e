#pragma once
// Path separator and path helpers. Every separator the system puts into a path, a
// relative path or a profile key is kSep, so that a port to another platform changes
// one line.

#include <string>
#include <string_view>

namespace tess {

inline constexpr char kSep = '/';
inline constexpr std::string_view kSepStr = "/";

inline bool EndsWithSep(std::string_view s) { return !s.empty() && s.back() == kSep; }

// folder ending in the separator (one added when it has none), ready to have a name
// joined to it.
inline std::string WithSep(std::string folder) {
  if (!EndsWithSep(folder)) folder += kSep;
  return folder;
}

// path without its trailing separators; a lone root separator stays.
inline std::string WithoutTrailingSeps(std::string path) {
  while (path.size() > 1 && EndsWithSep(path)) path.pop_back();
  return path;
}

// The folder that holds the running executable (no trailing separator).
std::string ProgramFolder();

// Everything up to and including the last separator; empty when there is none.
inline std::string_view FolderPartOf(std::string_view path) {
  const size_t p = path.rfind(kSep);
  return path.substr(0, p == std::string_view::npos ? 0 : p + 1);
}
// The same, as a string of its own.
std::string FolderPartWithSep(std::string_view path);

// Everything before the last separator; empty when there is none.
std::string ParentPart(std::string_view path);

}  // namespace tess
