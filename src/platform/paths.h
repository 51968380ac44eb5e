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

// The folder that holds the running executable (no trailing separator).
std::string ProgramFolder();

// Everything up to and including the last separator; empty when there is none.
std::string FolderPartWithSep(std::string_view path);

// Everything before the last separator; empty when there is none.
std::string ParentPart(std::string_view path);

}  // namespace tess
