#pragma once
// The real file system on POSIX: the members of FileSystem, grouped by the file that
// holds them. The work itself is done by small files with values going in and out:
//   posix_fd.*          owned descriptors, whole reads and writes, stat in our terms
//   posix_beneath.*     resolution beneath a pinned folder, links met on the way
//   posix_temp_files.*  this program's temporary files and the stale ones it removes
//   posix_copy*.*       the whole-file copy and copies made ahead, what goes into one,
//                       and what a pin learns about its file system for the copies
//   posix_whole_file.*  whole-file access for the profile store
//   posix_pieces.*      files read and replaced in pieces, appended on a kept descriptor
// Internal to src/platform: the rest of the program knows MakePosixFileSystem only.

#include <string>
#include <string_view>
#include <vector>

#include "platform/change_watch.h"
#include "platform/filesystem.h"
#include "platform/posix_whole_file.h"

namespace tess::posix {

class PosixFileSystem : public FileSystem {
 public:
  // --- resolution beneath a pinned folder (posix_pinned.cpp) ---
  FolderPin PinFolder(const std::string& folder) override;
  bool StillPinned(const FolderPin& pin) override;
  bool FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                               int64_t* lastWrite) override;
  bool StateBeneath(const FolderPin& pin, const std::string& rel, FileState& state) override;
  bool SameContentBeneath(const FolderPin& a, const std::string& relA, const FolderPin& b,
                          const std::string& relB) override;
  void CopyFileBeneath(const FolderPin& from, const FolderPin& to, const std::string& rel) override;
  void DeleteFileBeneath(const FolderPin& pin, const std::string& rel) override;
  void MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder) override;
  void RemoveEmptyFolderBeneath(const FolderPin& pin, const std::string& relFolder) override;
  std::unique_ptr<PreparedCopy> PrepareCopyBeneath(const FolderPin& from, const FolderPin& to,
                                                   const std::string& rel, uint64_t maxBytes,
                                                   ResolvedFolders* resolved = nullptr) override;
  std::unique_ptr<ResolvedFolders> NewResolvedFolders() override;
  bool PlacePreparedCopy(PreparedCopy& copy, const FolderPin& to, const std::string& rel,
                         PlacedFolder* seen = nullptr) override;
  bool LinkBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                            const std::string& to) override;
  bool RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                              const std::string& to) override;

  // --- by path (posix_filesystem.cpp) ---
  void ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) override;
  bool FindOrdinaryFile(const std::string& path, int64_t* lastWrite) override;
  void CopyFile(const std::string& source, const std::string& target) override;
  void DeleteFile(const std::string& path) override;
  void MakeFolder(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  FsKind KindOf(const std::string& path) override;
  bool GetFileTimes(const std::string& path, FileTimes& times) override;
  bool IsReadOnly(const std::string& path) override;
  void SetFileTimes(const std::string& path, const FileTimes& times) override;
  void SyncFileSystem(const std::string& path) override;
  // the Trash
  bool InspectEntry(const std::string& path, EntryInfo& info) override;
  bool RealPath(const std::string& path, std::string& resolved) override;
  void MakePrivateFolder(const std::string& path) override;
  bool CreateNewFile(const std::string& path, std::string_view content) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;

  // --- whole files for the profile store (posix_filesystem.cpp, done in posix_whole_file) ---
  bool StatIdentity(const std::string& path, FileIdentity& id) override;
  bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) override;
  bool ReadFileInPieces(const std::string& path, size_t pieceBytes,
                        const std::function<void(std::string_view)>& piece, FileIdentity& id,
                        bool& steady) override;
  void ReplaceFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* newId) override;
  void WriteAt(const std::string& path, uint64_t offset, std::string_view data,
               FileIdentity* newId) override;
  bool WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                          uint64_t offset, std::string_view data, FileIdentity* newId,
                          StrayWrite* stray) override;
  bool SurelyUnchanged(const std::string& path, ChangeTicket& ticket) override;

  // --- files in pieces (posix_pieces.cpp) ---
  void ReplaceFileInPieces(
      const std::string& path,
      const std::function<void(const std::function<void(std::string_view piece)>& put)>& write,
      FileIdentity* newId) override;
  std::unique_ptr<AppendingFile> OpenForAppending(const std::string& path) override;

 private:
  ChangeWatch changeWatch_;
  GuardedWriter guardedWriter_;
};

}  // namespace tess::posix
