#pragma once
// The folder fields as the user typed them, looked at before the sync command writes
// anything: a root that is relative, that names a file, or that lies in the other root
// (or is the same folder) is refused with a message, and the profile stays as it was.

#include <string>

namespace tess {

class FileSystem;

// The message for the two roots (each ending in the separator), empty when they may be
// saved and synchronised. Looks at the disk only to tell a file from a folder.
std::string TypedRootProblem(FileSystem& fs, const std::string& local, const std::string& removable);

}  // namespace tess
