/*
 * Starts a run only once the profile's lock is held, then hands the engine a context built over
 * the caller's ports. The constructor is private, so TryStart is the way in and a null result
 * means no run.
 */
#include "engine/run_wiring.h"

#include <utility>

#include "engine/context.h"

namespace tess {

std::unique_ptr<ProfileRun> ProfileRun::TryStart(FileSystem& fs, EventLog& events,
                                                 const std::string& profileFolder,
                                                 const std::string& name) {
  std::unique_ptr<RunLock> lock = TryAcquireRunLock(RunLockPathFor(profileFolder, name));
  if (!lock) return nullptr;
  return std::unique_ptr<ProfileRun>(
      new ProfileRun(fs, events, profileFolder, name, std::move(lock)));
}

// The callback keeps its own copy of name. profile_ is declared after lock_, so it is destroyed
// before the lock is given back.
ProfileRun::ProfileRun(FileSystem& fs, EventLog& events, const std::string& profileFolder,
                       const std::string& name, std::unique_ptr<RunLock> lock)
    : fs_(fs),
      events_(events),
      lock_(std::move(lock)),
      profile_(fs, profileFolder, [name] { return name; }) {}

ProfileRun::~ProfileRun() = default;

RunEnd ProfileRun::Run(const RunPorts& ports, FileCipher* cipher, const std::string& cryptKey,
                       const SyncInputs& inputs) {
  EngineContext ctx{fs_, profile_, ports.Log, ports.Prompt, events_, cipher, cryptKey};
  ctx.Progress = ports.Progress;
  ctx.Tally = ports.Tally;
  return SyncFolders(ctx, inputs);
}

}  // namespace tess
