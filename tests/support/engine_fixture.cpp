#include "support/engine_fixture.h"

#include <memory>

namespace tess::test {

FileSystem& RealFileSystem() {
  static std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  return *fs;
}

EngineFixture::EngineFixture() : EngineFixture(RealFileSystem()) {}

EngineFixture::EngineFixture(FileSystem& fileSystem)
    : fs(fileSystem),
      profile(fs, programDir.Path(), [this] { return profileName; }),
      ctx{fs, profile, log, prompt, events, nullptr, std::string()} {}

}  // namespace tess::test
