#pragma once
// Temporary folder trees for tests: build files with given content and last-write time,
// and read a whole tree back as one comparable text.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace tess::test {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Absolute path, without a trailing separator.
  const std::string& Path() const { return path_; }
  // Path() + "/" + rel (rel may be empty: Path() + "/").
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes root/rel with content (creating missing folders); sets its last-write time
// to mtime (unix seconds) when mtime is not negative.
void WriteFile(const std::string& root, const std::string& rel, const std::string& content,
               int64_t mtime = -1);
std::string ReadFile(const std::string& path);
void SetMtime(const std::string& path, int64_t mtime);
int64_t Mtime(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);

// Saves text over path as an editor does: written into path + ".edit~", which is then
// renamed over path (so path names a new file). A failure fails the test.
void ReplaceLikeAnEditor(const std::string& path, const std::string& text);
// Writes text over the start of path as an editor that saves in place does: the same
// file, no truncation (path keeps any longer tail). A failure fails the test.
void RewriteInPlace(const std::string& path, const std::string& text);
// An editor's save in place caught between its two writes. Begin cuts path to nothing
// and writes text up to half; Finish writes the rest and closes, once (later calls and
// the destructor do nothing more). A failure fails the test.
class SaveInPlaceInTwoWrites {
 public:
  SaveInPlaceInTwoWrites() = default;
  SaveInPlaceInTwoWrites(const SaveInPlaceInTwoWrites&) = delete;
  SaveInPlaceInTwoWrites& operator=(const SaveInPlaceInTwoWrites&) = delete;
  ~SaveInPlaceInTwoWrites() { Finish(); }
  void Begin(const std::string& path, std::string text, size_t half);
  void Finish();
  bool Begun() const { return begun_; }

 private:
  FILE* file_ = nullptr;
  std::string text_;
  size_t half_ = 0;
  bool begun_ = false;
};

// True when path names an entry of any kind (a link is not followed).
bool Exists(const std::string& path);

// A file of a built tree: its content and last-write time (unix seconds).
struct TreeFile {
  std::string content;
  int64_t mtime;
};
// Writes a wide tree below root: folders d0/ ... each holding top.txt and subfolders
// e0/ ... of files f0.txt ...; file(folder, k) gives each file (folder ends in "/"; k is
// the file's number in its subfolder, -1 for top.txt).
void WriteWideTree(const std::string& root, int folders, int subfolders, int files,
                   const std::function<TreeFile(const std::string& folder, int k)>& file);

// The tree below root as sorted "rel=content" lines, folders as "rel/" lines; hidden
// entries included, so that left-over temporary files show (the run's drive markers
// apart).
std::string Snapshot(const std::string& root);

}  // namespace tess::test
