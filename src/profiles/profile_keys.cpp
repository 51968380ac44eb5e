/*
 * Builds a profile's path and its folder keys, and decides which keys a line can hold, by string
 * work alone.
 */
#include "platform/paths.h"
#include "profiles/profile_store.h"

namespace tess {

std::string ProfilePathFor(const std::string& programFolder, const std::string& name) {
  return programFolder + std::string(kSepStr) + name + ".ini";
}

bool IsStorableKey(const std::string& key) {
  if (key.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(key.front()) || blank(key.back())) return false;
  if (key.front() == '[' || key.front() == ';') return false;
  return key.find_first_of("=\r\n") == std::string::npos;
}

std::string FolderKeyOf(const std::string& relativePath) {
  // The closing separator is what Impl::Read tests to tell folder keys from file stamps.
  return ParentPart(relativePath) + std::string(kSepStr);
}

}  // namespace tess
