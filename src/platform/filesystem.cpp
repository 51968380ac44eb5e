/*
 * Gives a file system that works by path a fallback for many of the optional FileSystem members,
 * and manages the descriptor a FolderPin may own. The members that work beneath a pin join its
 * path and the relative path, then call the plain member of the same purpose, so overriding that
 * one changes both. What cannot be built this way answers false or null, which sends the caller
 * another way, or raises a path/file access error.
 */
#include "platform/filesystem.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

FolderPin::~FolderPin() {
  if (fd_ >= 0) close(fd_);
}

FolderPin::FolderPin(FolderPin&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      facts_(std::move(other.facts_)) {}

FolderPin& FolderPin::operator=(FolderPin&& other) noexcept {
  // Without this test, a pin moved onto itself would close its own folder.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    facts_ = std::move(other.facts_);
  }
  return *this;
}

LinkOnTheWay::LinkOnTheWay()
    : ErrorValue(kErrPathFileAccess, kProductName, DescriptionOf(kErrPathFileAccess)) {}

// A file system without descriptors resolves beneath a pin by the pin's path.
FolderPin FileSystem::PinFolder(const std::string& folder) {
  if (!FolderExists(folder)) RaiseError(kErrPathNotFound);
  // The separator is added here because the members below append rel directly to Path(). The -1
  // marks a pin without an open folder.
  return FolderPin(WithSep(folder), -1, 0, 0);
}

bool FileSystem::ReadFileInPieces(const std::string& path, size_t pieceBytes,
                                  const std::function<void(std::string_view)>& piece,
                                  FileIdentity& id, bool& steady) {
  // Set first, so that a failed read does not leave the caller's old value standing.
  steady = false;
  std::string content;
  if (!ReadWholeFile(path, content, &id)) return false;
  const std::string_view all = content;
  // At least 1, as a step of 0 would never end the loop. With pieceBytes 4, ten bytes are handed
  // over as 4, 4 and 2.
  const size_t step = std::max<size_t>(pieceBytes, 1);
  for (size_t at = 0; at < all.size(); at += step) piece(all.substr(at, step));
  FileIdentity after;
  // A second look by path: true only if the name still leads to a file with the same identity as
  // the content just handed over.
  steady = StatIdentity(path, after) && after == id;
  return true;
}

// This pin has no device or inode to compare, so the folder's existence is all that is tested.
bool FileSystem::StillPinned(const FolderPin& pin) { return FolderExists(pin.Path()); }

bool FileSystem::FindOrdinaryFileBeneath(const FolderPin& pin, const std::string& rel,
                                         int64_t* lastWrite) {
  return FindOrdinaryFile(pin.Path() + rel, lastWrite);
}

bool FileSystem::StateBeneath(const FolderPin& pin, const std::string& rel, FileState& state) {
  int64_t lastWrite = 0;
  // Asked first because StatIdentity does not tell whether the entry is an ordinary file.
  if (!FindOrdinaryFileBeneath(pin, rel, &lastWrite)) return false;
  FileIdentity id;
  if (!StatIdentity(pin.Path() + rel, id)) return false;
  state.sec = lastWrite;
  // What is left after the whole seconds: lastWrite 100 and mtimeNs 100000000250 give 250.
  state.nsec = static_cast<uint32_t>(id.mtimeNs - lastWrite * 1000000000LL);
  state.size = id.size;
  return true;
}

bool FileSystem::LinkBeneathNoReplace(const FolderPin&, const std::string&, const std::string&) {
  RaiseError(kErrPathFileAccess);
}

// A file system without streams cannot tell: the caller goes on as for different bytes.
bool FileSystem::SameContentBeneath(const FolderPin&, const std::string&, const FolderPin&,
                                    const std::string&) {
  return false;
}

void FileSystem::CopyFileBeneath(const FolderPin& from, const FolderPin& to,
                                 const std::string& rel) {
  CopyFile(from.Path() + rel, to.Path() + rel);
}

void FileSystem::DeleteFileBeneath(const FolderPin& pin, const std::string& rel) {
  DeleteFile(pin.Path() + rel);
}

void FileSystem::MakeFolderBeneath(const FolderPin& pin, const std::string& relFolder) {
  MakeFolder(pin.Path() + relFolder);
}

void FileSystem::RemoveEmptyFolderBeneath(const FolderPin&, const std::string&) {
  RaiseError(kErrPathFileAccess);
}

// A file system without descriptors copies when the file's turn comes.
std::unique_ptr<PreparedCopy> FileSystem::PrepareCopyBeneath(const FolderPin&, const FolderPin&,
                                                             const std::string&, uint64_t,
                                                             ResolvedFolders*) {
  // Null is no error here: it tells the caller to copy in the usual way.
  return nullptr;
}

bool FileSystem::PlacePreparedCopy(PreparedCopy&, const FolderPin&, const std::string&,
                                   PlacedFolder*) {
  return false;
}

// A file system without descriptors compares by path before and after the write.
bool FileSystem::WriteAtIfUnchanged(const std::string& path, const FileIdentity& expected,
                                    uint64_t offset, std::string_view data,
                                    FileIdentity* newId, StrayWrite* stray) {
  FileIdentity before;
  if (!StatIdentity(path, before) || before != expected) return false;
  FileIdentity written;
  WriteAt(path, offset, data, &written);
  // The size this write alone would give: 20 bytes at offset 90 of a 100-byte file make 110, while
  // 5 bytes at offset 10 leave 100. Another size means that someone else wrote too.
  if (written.size != std::max<uint64_t>(before.size, offset + data.size())) {
    if (stray) *stray = StrayWrite{true, true, offset};
    return false;
  }
  FileIdentity after;
  // Only device and inode are compared, since the question is whether the name still leads to the
  // file written.
  if (!StatIdentity(path, after) || after.device != written.device ||
      after.inode != written.inode) {
    return false;
  }
  // Filled on success alone; after a false the caller's identity is unchanged.
  if (newId) *newId = written;
  return true;
}

bool FileSystem::InspectEntry(const std::string&, EntryInfo&) { return false; }
bool FileSystem::RealPath(const std::string&, std::string&) { return false; }
void FileSystem::MakePrivateFolder(const std::string&) { RaiseError(kErrPathFileAccess); }
// Raises instead of returning false, which would mean that the name is taken.
bool FileSystem::CreateNewFile(const std::string&, std::string_view) {
  RaiseError(kErrPathFileAccess);
}
bool FileSystem::RenameNoReplace(const std::string&, const std::string&) {
  RaiseError(kErrPathFileAccess);
}
bool FileSystem::RenameBeneathNoReplace(const FolderPin& pin, const std::string& rel,
                                        const std::string& to) {
  // Goes through the virtual member, so a file system that overrides RenameNoReplace gets this one
  // with it.
  return RenameNoReplace(pin.Path() + rel, to);
}

}  // namespace tess
