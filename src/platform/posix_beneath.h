#pragma once
// Resolution beneath a pinned folder without following any link: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one component at a
// time with O_NOFOLLOW. Internal to src/platform.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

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

// A folder that several copies made ahead use, open as long as one of them holds it.
struct SharedFolder {
  UniqueFd fd;
  struct stat st {};  // its fstat, made when it was opened
};

// The real file system's ResolvedFolders: the folder last resolved beneath each pin that
// one thread copies from or into (a run's two).
class PosixResolvedFolders : public ResolvedFolders {
 public:
  void Forget() override { last_.clear(); }
  // The folder that holds rel beneath pin (rel without a separator: the pin's own, and
  // held stays empty), held open by held. Raises as ResolveParent and for a failed fstat.
  Beneath Resolve(const FolderPin& pin, const std::string& rel,
                  std::shared_ptr<const SharedFolder>& held);

 private:
  struct Last {
    int pinFd = -1;
    uint64_t pinDevice = 0, pinInode = 0;
    std::string folder;  // below the pin, without a trailing separator
    std::shared_ptr<const SharedFolder> open;
  };
  std::vector<Last> last_;
};

}  // namespace tess::posix
