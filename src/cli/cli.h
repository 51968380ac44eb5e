#pragma once
// The headless front end: one sync run of a profile from the command line.
//
//   tessarine-cli [--profile-dir DIR] [--check] [--wait-drive] [--local DIR --removable DIR] PROFILE
//
// stdout gets every text as it reaches the log pane, one line each, oldest first;
// prompts go to stderr and are answered from stdin (y / n / c, end of input: Cancel).

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/filesystem.h"

namespace tess::cli {

// Exit statuses.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;  // also a bad profile, refused roots, busy profile
inline constexpr int kExitCancelled = 3;     // also a folder that could not be made
inline constexpr int kExitCompletedLeftOut = 4;  // completed, some files left out with a line
inline constexpr int kExitDriveNotConnected = 5;  // the removable root's drive is not there

// Runs the command line args (without the program name) with the given streams over
// the given file system and event log (the program hands in the real ones, tests their
// own), and returns the exit status. programFolder is the default profile folder.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const std::string& programFolder, FileSystem& fs,
           EventLog& events);

}  // namespace tess::cli
