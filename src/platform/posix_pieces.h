#pragma once
// The real file system's files in pieces: a read that never holds the whole file, a
// replacement written as its content comes, and appends on a kept descriptor. The
// members of PosixFileSystem of those names are defined with them. Internal to
// src/platform.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace tess::posix {

// FileSystem::ReplaceFileInPieces; also ReplaceFileAtomically's, with one piece.
void ReplaceInPieces(
    const std::string& path,
    const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
    FileIdentity* newId);

}  // namespace tess::posix
