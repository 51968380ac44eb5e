#pragma once
// The one folding function for keys that ignore case (file-list keys, profile keys):
// Unicode simple case folding of UTF-8 text; bytes that are not valid UTF-8 stay as
// they are.

#include <string>
#include <string_view>

namespace tess {

std::string FoldCase(std::string_view text);

// A..Z to a..z; every other byte stays. For names that match in ASCII case only.
inline char FoldAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string FoldAscii(std::string s) noexcept {
  for (char& c : s) c = FoldAscii(c);
  return s;
}
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tess
