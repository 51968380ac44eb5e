#pragma once
// Resolution beneath a pinned folder without following any link: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one component at a
// time with O_NOFOLLOW. Internal to src/platform.

#include <string>

#include "platform/filesystem.h"
#include "platform/posix_fd.h"

namespace tess::posix {

// Raises for a failed resolution: LinkOnTheWay for ELOOP (a link met) and EXDEV (a way
// out of the folder), the mapped error otherwise.
[[noreturn]] void RaiseResolveError(int err);

// Opens relFolder (no trailing separator; empty: the pinned folder itself) beneath dirFd
// as an O_PATH descriptor. Raises LinkOnTheWay for a link, 76 for a missing folder.
UniqueFd OpenFolderBeneath(int dirFd, const std::string& relFolder);

// The open folder that holds rel beneath a pin (the pin's own for a name directly below
// it), and rel's last component.
struct Beneath {
  UniqueFd owned;
  int folder = -1;
  std::string name;
};

// Beneath for pin/rel (trailing separators of rel ignored). Raises as OpenFolderBeneath.
Beneath ResolveParent(const FolderPin& pin, const std::string& rel);

}  // namespace tess::posix
