#pragma once
// One sync run of a profile, wired the same way for the window and the CLI: the
// profile's run lock, the run's own view of the profile, the engine's context over the
// front end's ports, SyncFolders, and the lock given back at the end.
//
// The lock is taken by TryStart, before the run, so that a front end can do its own
// steps on the profile under it (the CLI writes the roots it was given) and can say
// "busy" before it shows anything of a run; Run may then go on another thread (the
// window's worker) with that thread's ports.

#include <memory>
#include <string>

#include "engine/cipher.h"
#include "engine/ports.h"
#include "engine/run_tally.h"
#include "engine/sync_run.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"
#include "platform/runlock.h"
#include "profiles/profile_store.h"

namespace tess {

// The user interfaces a run talks through, all of the thread that calls Run.
struct RunPorts {
  LogPane& Log;
  Prompter& Prompt;
  RunProgress* Progress = nullptr;  // empty: nothing shows progress and nothing stops the run
  RunTally* Tally = nullptr;        // empty: nothing reads what the run did
};

class ProfileRun {
 public:
  // Takes the run lock of profile name in profileFolder (one run per profile, across
  // windows and command lines). Null when another run holds it; nothing has been read
  // or written then. Raises the mapped error value when the lock file cannot be made.
  // fs and events must outlive the run.
  static std::unique_ptr<ProfileRun> TryStart(FileSystem& fs, EventLog& events,
                                              const std::string& profileFolder,
                                              const std::string& name);
  ~ProfileRun();  // gives the lock back
  ProfileRun(const ProfileRun&) = delete;
  ProfileRun& operator=(const ProfileRun&) = delete;

  // The run's own view of the profile: its name stays fixed for the run, whatever the
  // window's controls say meanwhile.
  ProfileStore& Profile() { return profile_; }

  // Builds the engine's context over ports and runs SyncFolders once on this thread; the
  // run ends with its summary lines.
  // cryptKey is the profile's "Crypt" value as the front end read it; cipher may be
  // empty. What SyncFolders raises passes on.
  RunEnd Run(const RunPorts& ports, FileCipher* cipher, const std::string& cryptKey,
             const SyncInputs& inputs);
  // Where the run looks for drives (null: the environment's places); places must
  // outlive the runs.
  void SetDrivePlaces(const DrivePlaces* places) { drivePlaces_ = places; }

 private:
  ProfileRun(FileSystem& fs, EventLog& events, const std::string& profileFolder,
             const std::string& name, std::unique_ptr<RunLock> lock);

  FileSystem& fs_;
  EventLog& events_;
  std::unique_ptr<RunLock> lock_;
  ProfileStore profile_;
  const DrivePlaces* drivePlaces_ = nullptr;
};

}  // namespace tess
