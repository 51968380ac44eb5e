#include "support/engine_fixture.h"

#include <unistd.h>

#include <memory>

namespace tess::test {

FileSystem& RealFileSystem() {
  static std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  return *fs;
}

EngineFixture::EngineFixture() : EngineFixture(RealFileSystem()) {}

EngineFixture::EngineFixture(FileSystem& fileSystem)
    : trashPlaces{dataHome.Path(), static_cast<uint32_t>(getuid()), [] { return kTrashClock; }},
      fs(fileSystem),
      profile(fs, programDir.Path(), [this] { return profileName; }),
      ctx{fs, profile, log, prompt, events, nullptr, std::string(), &trashPlaces} {}

}  // namespace tess::test
