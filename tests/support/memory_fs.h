/*
 * Keeps whole files as strings in a map from path to content and works out an identity from a
 * file's size and a change counter whenever one is asked for. Reads look a path up exactly as
 * given, and the two writing methods raise the counter. Folders are not modelled, so the remaining
 * operations raise an error or give a fixed answer.
 */
#pragma once
// A file system in memory with only what the profile store uses; every change gives a
// new identity. Header-only, so that the fuzz targets can use it without the test
// support library.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"

namespace tess::test {

class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  // One counter serves all paths, so a write to one file changes the identity of the others too;
  // filling the map directly leaves it as it is.
  uint64_t version = 1;

  void ListFolderEntries(const std::string&, std::vector<FolderEntry>&) override {
    RaiseError(kErrPathNotFound);
  }
  bool FindOrdinaryFile(const std::string&, int64_t*) override { return false; }
  void CopyFile(const std::string&, const std::string&) override { RaiseError(kErrPathNotFound); }
  void DeleteFile(const std::string&) override { RaiseError(kErrFileNotFound); }
  void MakeFolder(const std::string&) override { RaiseError(kErrPathNotFound); }
  bool FolderExists(const std::string&) override { return true; }
  bool GetFileTimes(const std::string&, FileTimes&) override { return false; }
  bool IsReadOnly(const std::string&) override { return false; }
  void SetFileTimes(const std::string&, const FileTimes&) override {}
  void SyncFileSystem(const std::string&) override {}

  bool StatIdentity(const std::string& path, FileIdentity& id) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    id = Identity(it->second);
    return true;
  }
  bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    content = it->second;
    if (id) *id = Identity(content);
    return true;
  }
  void ReplaceFileAtomically(const std::string& path, std::string_view content,
                             FileIdentity* newId) override {
    // Raised before the identity is taken, so that newId equals what StatIdentity gives
    // afterwards.
    ++version;
    files[path] = std::string(content);
    if (newId) *newId = Identity(files[path]);
  }
  void WriteAt(const std::string& path, uint64_t offset, std::string_view data,
               FileIdentity* newId) override {
    auto it = files.find(path);
    if (it == files.end()) RaiseError(kErrFileNotFound);
    ++version;
    std::string& c = it->second;
    // A write past the end fills the gap with zero bytes: "xy" at offset 5 of "abc" gives 7 bytes,
    // with two zeros between.
    if (c.size() < offset + data.size()) c.resize(offset + data.size(), '\0');
    c.replace(offset, data.size(), data);
    if (newId) *newId = Identity(c);
  }

 private:
  FileIdentity Identity(const std::string& c) const {
    FileIdentity id;
    id.device = 1;
    id.inode = 2;
    id.size = c.size();
    id.mtimeNs = static_cast<int64_t>(version);
    id.ctimeNs = static_cast<int64_t>(version);
    return id;
  }
};

}  // namespace tess::test
