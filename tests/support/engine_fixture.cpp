/*
 * Builds the engine context a test runs against and turns what a run left in the fakes into text
 * to compare. One file system goes into both the profile store and the context; Sync runs the
 * engine on that context, and the pane and the prompter then hold the results.
 */
#include "support/engine_fixture.h"

#include <unistd.h>

#include <ctime>
#include <memory>

#include "engine/run_texts.h"
#include "support/run_helpers.h"

namespace tess::test {

FileSystem& RealFileSystem() {
  // Made on the first call and kept until the process ends.
  static std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  return *fs;
}

int64_t ScenarioClockStart() { return static_cast<int64_t>(time(nullptr)) + 3600; }

RunEnd Sync(EngineFixture& f, const std::string& local, const std::string& removable,
            bool checkOnly) {
  return SyncFolders(f.ctx, SyncInputs{local, removable, checkOnly});
}

std::vector<std::string> Prompts(const EngineFixture& f) {
  std::vector<std::string> texts;
  for (const auto& c : f.prompt.calls) texts.push_back(c.text);
  return texts;
}

std::string CompletionLine(int64_t at) { return kCompletion + StampAt(at) + "\r\n"; }

std::vector<std::string> TwoTrees::Lines() const { return PaneLines(f.log.Text()); }

std::string TwoTrees::PaneText() const {
  const std::string& text = f.log.Text();
  if (!text.starts_with(kCompletion)) return "(not completed)" + text;
  const std::string completion = Completion();
  // The stamp must match clock.at too, so moving the clock after a run gives this text.
  if (!text.starts_with(completion)) return "(bad completion line)" + text;
  return text.substr(completion.size());
}

EngineFixture::EngineFixture() : EngineFixture(RealFileSystem()) {}

EngineFixture::EngineFixture(FileSystem& fileSystem)
    : trashPlaces{dataHome.Path(), static_cast<uint32_t>(getuid()), [] { return kTrashClock; }},
      fs(fileSystem),
      profile(fs, programDir.Path(), [this] { return profileName; }),
      ctx{fs, profile, log, prompt, events, nullptr, std::string(), &trashPlaces} {}

}  // namespace tess::test
