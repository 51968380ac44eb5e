/*
 * Builds, alters and reads real file trees on disk for the tests. WriteFile creates the folders it
 * needs and can date the file, and Snapshot turns a finished tree into one text to compare. The
 * functions that imitate a program saving a file report failures as test assertions, while the
 * basic ones throw.
 */
#include "support/tree.h"

#include "platform/drive_marker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace tess::test {

TempDir::TempDir() {
  // mkdtemp writes the chosen name into its argument, so it gets a writable copy that ends in a
  // zero byte.
  std::string tmpl = (fs::temp_directory_path() / "tess-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

// The rename puts a different file under the old name, so path gets a new inode. The temporary
// file lies beside it, which keeps the rename within one folder.
void ReplaceLikeAnEditor(const std::string& path, const std::string& text) {
  const std::string temp = path + ".edit~";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << temp;
  }
  ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0) << path;
}

void RewriteInPlace(const std::string& path, const std::string& text) {
  // "r+b" needs an existing file and does not shorten it: writing "xy" over "abcdef" leaves
  // "xycdef", in the same inode.
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size()) << path;
  ASSERT_EQ(std::fclose(f), 0) << path;
}

// half must not exceed the length of text. With "abcdef" and 2, the file holds just "ab" until
// Finish adds "cdef".
void SaveInPlaceInTwoWrites::Begin(const std::string& path, std::string text, size_t half) {
  begun_ = true;
  text_ = std::move(text);
  half_ = half;
  file_ = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file_, nullptr) << path;
  ASSERT_EQ(std::fwrite(text_.data(), 1, half_, file_), half_) << path;
  // Without the flush the first part could stay in the stream's buffer, unseen by other readers.
  ASSERT_EQ(std::fflush(file_), 0) << path;
}

void SaveInPlaceInTwoWrites::Finish() {
  if (!file_) return;
  // Cleared before the file is closed, so a second call returns at once.
  FILE* f = std::exchange(file_, nullptr);
  const size_t rest = text_.size() - half_;
  EXPECT_EQ(std::fwrite(text_.data() + half_, 1, rest, f), rest);
  EXPECT_EQ(std::fclose(f), 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is gone still exists.
  return lstat(path.c_str(), &st) == 0;
}

// Asks file for each content and time, with k = -1 for a folder's top.txt. 2 folders, 3 subfolders
// and 4 files give 2 * (1 + 3 * 4) = 26 files; with files = 0 no subfolder appears.
void WriteWideTree(const std::string& root, int folders, int subfolders, int files,
                   const std::function<TreeFile(const std::string& folder, int k)>& file) {
  for (int i = 0; i < folders; ++i) {
    const std::string d = "d" + std::to_string(i) + "/";
    const TreeFile top = file(d, -1);
    WriteFile(root, d + "top.txt", top.content, top.mtime);
    for (int j = 0; j < subfolders; ++j) {
      const std::string e = d + "e" + std::to_string(j) + "/";
      for (int k = 0; k < files; ++k) {
        const TreeFile one = file(e, k);
        WriteFile(root, e + "f" + std::to_string(k) + ".txt", one.content, one.mtime);
      }
    }
  }
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Folders made read-only by a test must not keep their content from going.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator steps on, since that step opens the folder. Links are left out
    // because the permissions of their target would change.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

void WriteFile(const std::string& root, const std::string& rel, const std::string& content,
               int64_t mtime) {
  std::string path = root + "/" + rel;
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  // The stream is closed by now; a later flush would date the file anew. A negative mtime keeps
  // the time of writing, while 0 is a real time.
  if (mtime >= 0) SetMtime(path, mtime);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetMtime(const std::string& path, int64_t mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(mtime);
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set time of " + path);
}

int64_t Mtime(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st.st_mtim.tv_sec;
}

std::string Snapshot(const std::string& root) {
  // The map sorts the lines, as directory iteration has no fixed order.
  std::map<std::string, std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Lexical, so that a symbolic link keeps its own name instead of its target's.
    std::string rel = it->path().lexically_relative(root).string();
    // The run's own drive marker is no file of the tree; the drive tests look at it.
    if (it->path().filename() == kDriveMarkerName) continue;
    // The link test comes first because the other two follow links.
    if (it->is_symlink()) lines[rel] = "@link";
    else if (it->is_directory()) lines[rel + "/"] = "";
    else if (it->is_regular_file()) lines[rel] = ReadFile(it->path().string());
    else lines[rel] = "@special";
  }
  std::string out;
  for (auto& [k, v] : lines) {
    out += k;
    // Folders end in "/" and get no "=", so an empty file "a=" differs from a folder "a/".
    if (k.empty() || k.back() != '/') out += "=" + v;
    out += "\n";
  }
  return out;
}

}  // namespace tess::test
