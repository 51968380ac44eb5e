// Deterministic trees for the benchmarks.
//
//   make_tree create DIR --files N [--folders F] [--seed S] [--large K] [--large-mib M]
//       A new tree under DIR (which must not exist): N files of 100..699 bytes spread over
//       F folders (default 2000, the root included, at most 8 deep), and K extra files of
//       M MiB each in DIR/big/. Names, sizes, contents and the times of files and folders
//       (all in 2023) follow from the seed alone.
//   make_tree mutate LOCAL REMOVABLE [--percent P] [--seed S] [--mtime T]
//       Over two trees in step: rewrites P% of the files on the local side and another,
//       disjoint P% on the removable side, and adds P% new files on each side, in
//       existing folders. The choice follows from the seed and the sorted file list of
//       LOCAL, never from readdir order. Changed and new files get last-write time T
//       (unix seconds, default: now), so that a run that stamped the trees earlier sees
//       them as changed.
//
// It uses POSIX calls directly: it is a tool beside the program, not a part of it, and
// must not depend on the code it measures.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: make_tree create DIR --files N [--folders F] [--seed S] [--large K] [--large-mib M]\n"
      "       make_tree mutate LOCAL REMOVABLE [--percent P] [--seed S] [--mtime T]\n",
      stderr);
  std::exit(2);
}

// 2023-01-01T00:00:00Z: every generated time lies in the year that follows.
constexpr int64_t kBaseTime = 1672531200;
constexpr int64_t kYear = 365 * 86400;

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) Die("mkdir " + path);
}

void SetTimes(const std::string& path, int64_t t) {
  const timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) Die("utimensat " + path);
}

void WriteFile(const std::string& path, const std::string& data, int64_t mtime) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("open " + path);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) Die("write " + path);
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Die("close " + path);
  SetTimes(path, mtime);
}

// Lines of printable text, as a small source or notes file would hold.
std::string TextContent(Rng& rng, size_t size) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) {
    s[i] = (i % 64 == 63) ? '\n' : kAlphabet[rng.Below(sizeof(kAlphabet) - 1)];
  }
  return s;
}

// Every 40th name is Japanese, as in the trees the program is made for.
std::string FileName(uint64_t index, const char* tag) {
  static const char* const kExt[] = {".txt", ".dat", ".csv", ".cpp", ".md"};
  char buf[64];
  if (index % 40 == 7) {
    std::snprintf(buf, sizeof buf, "資料_%06llu%s%s", static_cast<unsigned long long>(index), tag,
                  ".txt");
  } else {
    std::snprintf(buf, sizeof buf, "f%06llu%s%s", static_cast<unsigned long long>(index), tag,
                  kExt[index % 5]);
  }
  return buf;
}

uint64_t ParseNumber(const char* s) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0') Usage();
  return v;
}

int Create(const std::string& root, uint64_t files, uint64_t folders, uint64_t seed,
           uint64_t large, uint64_t largeMib) {
  if (folders == 0) folders = 1;
  Rng rng(seed);
  // Folder 0 is the root; each later folder hangs below a random earlier one of depth < 8.
  std::vector<std::string> path(folders);
  std::vector<int> depth(folders, 0);
  std::vector<int64_t> folderTime(folders);
  path[0] = root;
  MakeDir(root);
  for (uint64_t i = 1; i < folders; ++i) {
    uint64_t parent = rng.Below(i);
    while (depth[parent] >= 8) parent = rng.Below(parent + 1);
    char name[32];
    std::snprintf(name, sizeof name, "d%04llu", static_cast<unsigned long long>(i));
    path[i] = path[parent] + "/" + name;
    depth[i] = depth[parent] + 1;
    MakeDir(path[i]);
  }
  for (uint64_t j = 0; j < files; ++j) {
    const uint64_t folder = rng.Below(folders);
    const size_t size = 100 + rng.Below(600);
    const int64_t mtime = kBaseTime + static_cast<int64_t>(rng.Below(kYear));
    WriteFile(path[folder] + "/" + FileName(j, ""), TextContent(rng, size), mtime);
  }
  if (large > 0) {
    const std::string big = root + "/big";
    MakeDir(big);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t k = 0; k < large; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/large_%llu.bin", static_cast<unsigned long long>(k));
      const std::string p = big + name;
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) Die("open " + p);
      for (uint64_t m = 0; m < largeMib; ++m) {
        for (auto& w : block) w = rng.Next();
        const char* data = reinterpret_cast<const char*>(block.data());
        size_t done = 0, n = block.size() * sizeof(uint64_t);
        while (done < n) {
          const ssize_t w = ::write(fd, data + done, n - done);
          if (w < 0) Die("write " + p);
          done += static_cast<size_t>(w);
        }
      }
      if (::close(fd) != 0) Die("close " + p);
      SetTimes(p, kBaseTime + static_cast<int64_t>(rng.Below(kYear)));
    }
    SetTimes(big, kBaseTime + static_cast<int64_t>(rng.Below(kYear)));
  }
  // Folder times last, deepest first, since filling a folder moves its time.
  for (uint64_t i = 0; i < folders; ++i) folderTime[i] = kBaseTime + static_cast<int64_t>(rng.Below(kYear));
  std::vector<uint64_t> order(folders);
  for (uint64_t i = 0; i < folders; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return depth[a] > depth[b]; });
  for (uint64_t i : order) SetTimes(path[i], folderTime[i]);
  return 0;
}

// Relative paths of the regular files under root, and of its folders ("" for root).
void Walk(const std::string& root, const std::string& rel, std::vector<std::string>& files,
          std::vector<std::string>& folders) {
  folders.push_back(rel);
  const std::string dirPath = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dirPath.c_str());
  if (!d) Die("opendir " + dirPath);
  std::vector<std::string> subs;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat((root + "/" + r).c_str(), &st) != 0) Die("lstat " + r);
    if (S_ISDIR(st.st_mode)) {
      subs.push_back(r);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(r);
    }
  }
  ::closedir(d);
  for (const auto& s : subs) Walk(root, s, files, folders);
}

int Mutate(const std::string& local, const std::string& removable, uint64_t percent,
           uint64_t seed, int64_t mtime) {
  std::vector<std::string> files, folders;
  Walk(local, "", files, folders);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  Rng rng(seed);
  // Fisher-Yates over the sorted list: the first slices are the changed files.
  for (size_t i = files.size(); i > 1; --i) std::swap(files[i - 1], files[rng.Below(i)]);
  const size_t count = std::max<size_t>(1, files.size() * percent / 100);
  if (2 * count > files.size()) {
    std::fprintf(stderr, "make_tree: too few files for %llu%%\n", static_cast<unsigned long long>(percent));
    return 1;
  }
  const std::string sides[2] = {local, removable};
  for (int side = 0; side < 2; ++side) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& rel = files[side * count + i];
      WriteFile(sides[side] + "/" + rel, TextContent(rng, 100 + rng.Below(600)), mtime);
    }
  }
  const char* tags[2] = {"_new_local", "_new_removable"};
  for (int side = 0; side < 2; ++side) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& folder = folders[rng.Below(folders.size())];
      const std::string dir = folder.empty() ? sides[side] : sides[side] + "/" + folder;
      WriteFile(dir + "/" + FileName(i, tags[side]), TextContent(rng, 100 + rng.Below(600)), mtime);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const std::string mode = argv[1];
  std::vector<std::string> positional;
  uint64_t files = 0, folders = 2000, seed = 1, large = 0, largeMib = 256, percent = 1;
  int64_t mtime = static_cast<int64_t>(std::time(nullptr));
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--files") files = ParseNumber(value());
    else if (a == "--folders") folders = ParseNumber(value());
    else if (a == "--seed") seed = ParseNumber(value());
    else if (a == "--large") large = ParseNumber(value());
    else if (a == "--large-mib") largeMib = ParseNumber(value());
    else if (a == "--percent") percent = ParseNumber(value());
    else if (a == "--mtime") mtime = static_cast<int64_t>(ParseNumber(value()));
    else if (a.starts_with("--")) Usage();
    else positional.push_back(a);
  }
  if (mode == "create" && positional.size() == 1) {
    return Create(positional[0], files, folders, seed, large, largeMib);
  }
  if (mode == "mutate" && positional.size() == 2) {
    return Mutate(positional[0], positional[1], percent, seed, mtime);
  }
  Usage();
}
