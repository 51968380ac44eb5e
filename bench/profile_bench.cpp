// Profile store cost of a large run: a run writes one stamp per copied file and reads one
// per file, so a first run over a tree of N files appends N keys to one profile.
//
//   profile_bench [files=100000] [repetitions=3]
//
// Phases, each on the real file system in a temporary folder:
//   write-new   N new stamps into a profile that holds only its Path section
//   read        each stamp read back once (the file is unchanged: no re-parse)
//   rewrite     each stamp written again with a value of the same length
//   cold-read   one read by a fresh store of the N-key file (one whole parse)
// Prints the median over the repetitions and the cost per call.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_bench_support.h"
#include "platform/datetime.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"

namespace {

using tess::bench::KeyOf;
using tess::bench::MakeTempFolder;
using tess::bench::Median;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (files <= 0) {
    std::fprintf(stderr, "usage: profile_bench [files] [repetitions]\n");
    return 2;
  }

  auto fs = tess::MakePosixFileSystem();
  // Two stamp texts of the same length, one second apart.
  const tess::DateTime base = tess::DateFromUnix(1798074303);  // 2026-12-22, any zone
  const std::string first = tess::FormatDateTime(base);
  const std::string second = tess::FormatDateTime(tess::AddSeconds(base, 1));

  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(files));
  for (int i = 0; i < files; ++i) keys.push_back(KeyOf(i));

  std::vector<double> tWrite, tRead, tRewrite, tCold;
  uintmax_t fileBytes = 0;
  for (int rep = 0; rep < reps; ++rep) {
    const std::string folder = MakeTempFolder("tess-profile-bench");
    tess::ProfileStore store(*fs, folder, [] { return std::string("Bench"); });
    store.WriteProfileValue(tess::kPathSection, tess::kLocalKey, "/home/user/work/");
    store.WriteProfileValue(tess::kPathSection, tess::kRemoveKey, "/media/user/USB/work/");

    auto t0 = Clock::now();
    for (const auto& k : keys) store.WriteProfileValue(tess::kStampSection, k, first);
    auto t1 = Clock::now();
    size_t bad = 0;
    for (const auto& k : keys) bad += store.ReadStampText(k) != first;
    auto t2 = Clock::now();
    for (const auto& k : keys) store.WriteProfileValue(tess::kStampSection, k, second);
    auto t3 = Clock::now();
    tess::ProfileStore fresh(*fs, folder, [] { return std::string("Bench"); });
    bad += fresh.ReadStampText(keys.back()) != second;
    auto t4 = Clock::now();

    if (bad != 0) {
      std::fprintf(stderr, "profile_bench: %zu stamps did not read back\n", bad);
      return 1;
    }
    fileBytes = std::filesystem::file_size(store.ProfilePath());
    tWrite.push_back(Seconds(t0, t1));
    tRead.push_back(Seconds(t1, t2));
    tRewrite.push_back(Seconds(t2, t3));
    tCold.push_back(Seconds(t3, t4));
    std::filesystem::remove_all(folder);
  }

  std::printf("profile_bench: %d stamps, %d repetitions, profile %ju bytes (median)\n", files,
              reps, fileBytes);
  auto line = [&](const char* phase, const std::vector<double>& t, int calls) {
    const double m = Median(t);
    std::printf("  %-10s %9.3f s  %8.2f us/call\n", phase, m, m * 1e6 / calls);
  };
  line("write-new", tWrite, files);
  line("read", tRead, files);
  line("rewrite", tRewrite, files);
  line("cold-read", tCold, 1);
  return 0;
}
