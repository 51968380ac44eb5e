#pragma once
// The state the engine reads from its front end (the window or the CLI): the window's
// members FileSys, Cipher and CryptKey, the current profile, and the user interfaces.

#include <string>

#include "engine/cipher.h"
#include "engine/ports.h"
#include "engine/run_tally.h"
#include "platform/datetime.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"
#include "platform/trash.h"
#include "profiles/profile_store.h"

namespace tess {

struct EngineContext {
  FileSystem& FileSys;
  ProfileStore& Profile;
  LogPane& Log;
  Prompter& Prompt;
  EventLog& Events;
  FileCipher* Cipher = nullptr;  // empty: nothing obtains a component
  std::string CryptKey;          // the profile's "Crypt" value, read before every run
  const TrashPlaces* TrashSettings = nullptr;  // empty: from the environment
  const DrivePlaces* DriveSettings = nullptr;  // empty: from the environment
  RunProgress* Progress = nullptr;  // empty: nothing shows progress and nothing stops a run
  RunTally* Tally = nullptr;     // empty: nothing reads what the run did; reset by each run
  // The summary lines at the end of the run, and the mark on a dry run's lines that a
  // real run would ask about (run_summary.h); the front ends set it.
  bool WriteSummary = false;
  int ListThreads = 0;           // threads per tree for listing; 0: from the machine
  int CopyThreads = 0;           // threads that copy ahead; 0: from the machine, 1: none
  // A turn whose copy ahead is not begun yet waits for it instead of copying at once, so
  // that a test sees the copies come from the pool however busy the machine is.
  bool AwaitCopiesAhead = false;
  const Clock* Time = &SystemClock();  // what the run's stamps, start and log lines read
};

}  // namespace tess
