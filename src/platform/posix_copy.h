#pragma once
// The real file system's whole-file copy: the source opened and looked at, the content,
// mode and times written into a temporary file beside the target (a hidden name, or a
// file without a name where a copy made ahead may have one), and the temporary file put
// in place only when it is complete and the source did not change meanwhile. Internal
// to src/platform.
//
// There is no fsync per file: a run copies many files, and the run flushes the whole
// file system once at its end (SyncFileSystem). The rename still never installs a
// partial file, because it comes only after the content is complete.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/posix_beneath.h"

namespace tess::posix {

// What the two pins of a copy have learned (posix_copy_methods.h); null for a copy by
// path, which asks every time.
struct CopyEnds {
  PinFacts* from = nullptr;
  PinFacts* to = nullptr;
};

// The copy of CopyFile, tried again while the source changes under it: after the first
// try and three more, the source is taken to be written by another program (55). source
// and target are relative to srcDir and dstDir (AT_FDCWD for full paths); with noFollow
// a source or target that is a link raises LinkOnTheWay. Raises as CopyFile.
void CopyRetrying(int srcDir, const std::string& source, int dstDir, const std::string& target,
                  bool noFollow, const CopyEnds& ends);

// PrepareCopyBeneath and PlacePreparedCopy of the real file system, for pins that are
// open folders.
// With resolved, the folders of the source and the target come from it and go into it.
std::unique_ptr<PreparedCopy> PrepareCopy(const FolderPin& from, const FolderPin& to,
                                          const std::string& rel, uint64_t maxBytes,
                                          PosixResolvedFolders* resolved = nullptr);
bool PlacePrepared(PreparedCopy& prepared, const FolderPin& to, const std::string& rel,
                   PlacedFolder* seen);

}  // namespace tess::posix
