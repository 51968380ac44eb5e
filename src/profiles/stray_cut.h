#pragma once

// What is left of a positioned write into a profile that an editor saved in place at the
// same time, and whether such a save is still under way. Values in, values out.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tess {

// Where the store's bytes went: [at, at + data.size()) of the file.
struct StrayBytes {
  uint64_t at = 0;
  std::string_view data;
};

// The length content is cut to so that no piece of the stray bytes (nor the zeros of a
// hole before them) stays after the editor's text; content.size() when nothing is cut.
// An editor that saves in place writes its whole text from the start, over and past
// ours: while the file ends where our bytes ended, its text ends where they stop being
// ours. Lines of its own are never cut: the cut goes to the first line start at or
// after that point, so our bytes left whole at a line start stay too.
size_t StrayCutAt(std::string_view content, const StrayBytes& w);

// True when content looks like a save in place caught half done: its body (from
// bodyStart) stops mid-line, or the stray bytes (when w is not null) are still whole
// right after text that stops mid-line (the editor has not yet written over them).
bool LooksHalfSaved(std::string_view content, size_t bodyStart, const StrayBytes* w);

}  // namespace tess
