// tessarine-cli: wires the command line, the standard streams, the real file system and
// the system event log to the front end.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/profile_folder.h"

int main(int argc, char** argv) {
  // A run of 100,000 files prints 100,000 lines: let the stream buffer them.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<tess::FileSystem> fs = tess::MakePosixFileSystem();
  std::unique_ptr<tess::EventLog> events = tess::MakeSyslogEventLog();
  const int status = tess::cli::RunCli(args, std::cin, std::cout, std::cerr,
                                       tess::ProfileFolder(tess::ProgramFolder()), *fs,
                                       *events);
  std::cout.flush();
  return status;
}
