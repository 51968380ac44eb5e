#pragma once
// This program's temporary files. A copy and a whole-file replacement write into a
// temporary file beside the target and rename it over the target when it is complete.
// Its name is
//     ".tessarine-<pid>-<n>.tmp"
// with <pid> the decimal process id of the writer and <n> a decimal counter of that
// process. The leading "." hides it from every listing. A listing removes such files whose
// <pid> names no live process (left behind by a crash or a pulled drive); a file of a
// live process is left alone, and so is any name that does not match exactly.
// Internal to src/platform.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/posix_fd.h"

namespace tess::posix {

// Creates a new temporary file beside target (relative to dir); mode is subject to the
// umask. Fills tempPath (relative to dir). Raises the mapped error: ENOENT here means the
// target's folder is missing, 76.
UniqueFd CreateTempBeside(const std::string& target, mode_t mode, std::string& tempPath,
                          int dir = AT_FDCWD);

// True for ".tessarine-<pid>-<n>.tmp" whose pid is not a live process.
bool IsStaleTempName(std::string_view name);

}  // namespace tess::posix
