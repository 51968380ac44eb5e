#pragma once
// The one folding function for keys that ignore case (file-list keys, profile keys):
// Unicode simple case folding of UTF-8 text; bytes that are not valid UTF-8 stay as
// they are.

#include <string>
#include <string_view>

namespace tess {

std::string FoldCase(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tess
