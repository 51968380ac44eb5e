#pragma once
// The headless front end: one sync run of a profile from the command line.

#include <iosfwd>
#include <string>
#include <vector>

namespace tess::cli {

// Exit statuses.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitCancelled = 3;

// Runs the command line args (without the program name) with the given streams and
// returns the exit status. programFolder is the default profile folder.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const std::string& programFolder);

}  // namespace tess::cli
