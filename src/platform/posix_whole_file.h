#pragma once
// The real file system's whole-file access, for the profile store and the run's own
// files: a whole read, a replacement by rename, and positioned writes that never leave
// half a line behind. Internal to src/platform.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/filesystem.h"
#include "platform/posix_fd.h"

namespace tess::posix {

// FileSystem::ReadWholeFile, ReadFileInPieces, ReplaceFileAtomically and WriteAt (see there).
bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id);
bool ReadFileInPieces(const std::string& path, size_t pieceBytes,
                      const std::function<void(std::string_view)>& piece, FileIdentity& id,
                      bool& steady);
void ReplaceFileAtomically(const std::string& path, std::string_view content, FileIdentity* newId);
void WriteAt(const std::string& path, uint64_t offset, std::string_view data, FileIdentity* newId);

// FileSystem::WriteAtIfUnchanged, keeping the descriptor of the file last written from
// write to write while its path names it: a run writes one stamp per file it copies,
// and an open and a close each time were a third of those writes' calls. Only on a
// local disk, where a close reports nothing that the write did not; a network file
// system may report a lost write at close. Safe to call from several threads.
class GuardedWriter {
 public:
  bool Write(const std::string& path, const FileIdentity& expected, uint64_t offset,
             std::string_view data, FileIdentity* newId, StrayWrite* stray);

 private:
  std::mutex mutex_;
  UniqueFd held_;
  std::string heldPath_;
  dev_t heldDevice_ = 0;
  ino_t heldInode_ = 0;
  bool heldLocal_ = false;  // held_ stays open after the write
};

}  // namespace tess::posix
