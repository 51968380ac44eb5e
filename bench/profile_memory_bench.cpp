// Memory and stamp-write cost of the profile store and the change records at the size of
// a large tree:
//
//   profile_memory_bench make FOLDER [files=100000]   a profile with N stamps and the
//                                                     records of N files, in FOLDER
//   profile_memory_bench load FOLDER [files=100000]   what a no-change run holds of them:
//                                                     the parsed profile with every stamp
//                                                     read once, and the loaded records
//   profile_memory_bench write [files=100000] [reps=5] [single|batched]
//                                                     N new stamps into a fresh profile,
//                                                     one by one and in batches (or only
//                                                     one of the two, to count its calls)
//
// load prints the peak resident memory of the process and its growth over the loading;
// run it under /usr/bin/time -v for the kernel's figure. write prints the medians.

#include <sys/resource.h>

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
#include "profiles/copy_records.h"
#include "profiles/profile_store.h"

namespace {

using tess::bench::KeyOf;
using tess::bench::MakeTempFolder;
using tess::bench::Median;

using Clock = std::chrono::steady_clock;

long PeakKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

const std::string kOwner = "/home/user/work/\t/media/user/USB/work/";

int Make(const std::string& folder, int files) {
  auto fs = tess::MakePosixFileSystem();
  const std::string stamp = tess::FormatDateTime(tess::DateFromUnix(1798074303));
  std::string text = "[Path]\r\nLocal=/home/user/work/\r\nRemove=/media/user/USB/work/\r\n[Tessarine]\r\n";
  for (int i = 0; i < files; ++i) text += KeyOf(i) + "=" + stamp + "\r\n";
  fs->ReplaceFileAtomically(tess::ProfilePathFor(folder, "Bench"), text, nullptr);
  tess::CopyRecords records(*fs, tess::CopyRecordsPathFor(tess::ProfilePathFor(folder, "Bench")),
                            kOwner);
  records.Load();
  const tess::FileState state{1798074303, 123456789, 4096};
  for (int i = 0; i < files; ++i) records.Put(KeyOf(i), stamp, state, state);
  return 0;
}

int Load(const std::string& folder, int files) {
  auto fs = tess::MakePosixFileSystem();
  // The keys a listing would hand over.
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(files));
  for (int i = 0; i < files; ++i) keys.push_back(KeyOf(i));
  const size_t count = keys.size();
  const long before = PeakKiB();
  tess::ProfileStore store(*fs, folder, [] { return std::string("Bench"); });
  std::vector<std::string> texts;
  size_t read = 0;
  for (size_t i = 0; i < count; i += 256) {
    store.ReadStampTextsInto(&keys[i], std::min<size_t>(256, count - i), texts);
    for (const auto& t : texts) read += !t.empty();
  }
  tess::CopyRecords records(*fs, tess::CopyRecordsPathFor(tess::ProfilePathFor(folder, "Bench")),
                            kOwner);
  records.Load();
  std::printf("stamps %zu read %zu records %zu\n", count, read, records.Count());
  std::printf("peak %ld KiB, of it before the profile and records: %ld KiB\n", PeakKiB(), before);
  return 0;
}

int Write(int files, int reps, const std::string& only) {
  auto fs = tess::MakePosixFileSystem();
  const std::string stamp = tess::FormatDateTime(tess::DateFromUnix(1798074303));
  std::vector<double> single, batched;
  for (int rep = 0; rep < reps; ++rep) {
    for (bool batch : {false, true}) {
      if ((only == "single" && batch) || (only == "batched" && !batch)) continue;
      const std::string folder = MakeTempFolder("tess-memory-bench");
      {
        tess::ProfileStore store(*fs, folder, [] { return std::string("Bench"); });
        store.WriteProfileValue(tess::kPathSection, tess::kLocalKey, "/home/user/work/");
        store.WriteProfileValue(tess::kStampSection, "/", "1");
        const auto t0 = Clock::now();
        if (batch) store.BeginBatch();
        for (int i = 0; i < files; ++i) store.WriteProfileValue(tess::kStampSection, KeyOf(i), stamp);
        if (batch) store.EndBatch();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        (batch ? batched : single).push_back(s);
      }
      std::filesystem::remove_all(folder);
    }
  }
  if (single.empty() || batched.empty()) {
    const auto& t = single.empty() ? batched : single;
    std::printf("%d stamps %s: %.3f s\n", files, only.c_str(), Median(t));
    return 0;
  }
  const double a = Median(single), b = Median(batched);
  std::printf("%d stamps: one by one %.3f s (%.2f us each), in batches %.3f s (%.2f us each), ratio %.2f\n",
              files, a, a * 1e6 / files, b, b * 1e6 / files, b / a);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc > 2) return Make(argv[2], argc > 3 ? std::atoi(argv[3]) : 100000);
  if (mode == "load" && argc > 2) return Load(argv[2], argc > 3 ? std::atoi(argv[3]) : 100000);
  if (mode == "write")
    return Write(argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 ? std::max(1, std::atoi(argv[3])) : 5,
                 argc > 4 ? argv[4] : "");
  std::fprintf(stderr, "usage: profile_memory_bench make FOLDER [files] | load FOLDER [files] | write [files] [reps] [single|batched]\n");
  return 2;
}
