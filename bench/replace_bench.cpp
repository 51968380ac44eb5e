// Replacing existing files, the two ways a copy could: a new file beside the target
// renamed over it (what the copy does: a kill or a pulled drive leaves the old file
// whole), and the target rewritten in place (truncated and written: no new entry, but a
// torn file when stopped half-way). Both carry the last-write time over.
//
// usage: replace_bench FOLDER [--files N] [--size BYTES] [--rounds N]
// Prints, for each way, the median over the rounds of the microseconds a file.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "replace_bench: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) Die("write", path);
    done += static_cast<size_t>(n);
  }
}

void Finish(int fd, const std::string& path) {
  const struct timespec times[2] = {{1767225600, 0}, {1767225600, 0}};
  if (futimens(fd, times) != 0) Die("futimens", path);
  if (close(fd) != 0) Die("close", path);
}

void ByRename(int dir, const std::string& name, const std::string& data) {
  const std::string temp = ".replace-bench-" + name + ".tmp";
  const int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Die("create", temp);
  WriteAll(fd, data, temp);
  (void)fchmod(fd, 0644);  // as the copy gives its bits (refused on a drive)
  Finish(fd, temp);
  if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) Die("rename", name);
}

void InPlace(int dir, const std::string& name, const std::string& data) {
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) Die("open", name);
  WriteAll(fd, data, name);
  Finish(fd, name);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: replace_bench FOLDER [--files N] [--size BYTES] [--rounds N]\n");
    return 2;
  }
  const std::string folder = argv[1];
  int files = 2000, rounds = 7;
  size_t size = 4096;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--files") files = std::atoi(argv[i + 1]);
    else if (opt == "--size") size = static_cast<size_t>(std::atoll(argv[i + 1]));
    else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Die("open", folder);
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back("f" + std::to_string(i));
  const std::string first(size, 'a');
  for (const std::string& n : names) {
    const int fd = openat(dir, n.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("create", n);
    WriteAll(fd, first, n);
    Finish(fd, n);
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> rename, inPlace;
  // In turns, so that a change of the machine's load meets both.
  for (int r = 0; r < rounds * 2; ++r) {
    const std::string data(size, static_cast<char>('b' + r % 20));
    const bool byRename = (r % 2) == 0;
    const auto t0 = Clock::now();
    for (const std::string& n : names) (byRename ? ByRename : InPlace)(dir, n, data);
    syncfs(dir);  // what the run does at its end, part of the cost on a drive
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / files;
    (byRename ? rename : inPlace).push_back(us);
  }
  std::printf("%s: %d files of %zu bytes, medians of %d rounds\n", folder.c_str(), files, size,
              rounds);
  std::printf("  rename over the target  %9.1f us a file\n", Median(rename));
  std::printf("  rewritten in place      %9.1f us a file\n", Median(inPlace));
  std::printf("  in place / rename       %9.2f\n", Median(inPlace) / Median(rename));
  return 0;
}
