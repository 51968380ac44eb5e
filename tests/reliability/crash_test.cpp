// Crash harness: runs tessarine-cli over a tree of a few thousand files and kills it with
// SIGKILL at many moments spread over the run. After every kill it checks that nothing
// is lost or half-written, then lets the next runs finish the work and checks that the
// trees end in step. The only questions a kill may cause are the ones for the one file
// whose copy completed just before its stamp could be written: the both-new prompt for
// a first copy, the both-changed prompt for an update (both copies carry the change).
//
// After every kill, new files with the names the run has just deleted are put on the
// drive (someone saves them there again): the stamps of the deleted files may still be
// in the profile, and the next runs must not delete the new files without a question.
// Every question is answered いいえ, so such a file is kept and copied back. Until a run
// has come to such a file, its name may still carry the deleted file's stamp (a kill
// before the run's stamp drop keeps it); the new file is newer, so it is asked about.
//
// Not part of the ctest suite (it takes about a minute); scripts/reliability.sh runs it.
// TESS_BIN_DIR names the folder of tessarine-cli (default: this executable's folder).
// TESS_CRASH_EPOCHS (default 30; two kills each) and TESS_CRASH_SEED tune a run.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_texts.h"
#include "platform/datetime.h"
#include "platform/drive_marker.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "profiles/profile_store.h"
#include "support/tree.h"

extern char** environ;

namespace tess::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile = "crash";
constexpr const char* kBothNewPrompt = kFirstPartBothNew;
constexpr const char* kQuestion = "[y=はい/n=いいえ/c=キャンセル]";

// True when no line of a run's output is a decision line (those start with their path;
// the completion and summary lines with blanks).
bool NoDecisionLines(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with("  ")) return false;
  return true;
}
constexpr int64_t kOldTime = 1600000000;  // well before any stamp a run writes
// The stamp of the files that an earlier run copied; their removable copies carry it.
constexpr const char* kOldStamp = "2020/01/01 00:00:00";
constexpr const char* kBothChangedPrompt = kFirstPartBothChanged;
constexpr const char* kEditedDeletionPrompt = "ローカルで削除されています。";
// About the length of one stamp line ("d12/file3.txt=2026/12/22 01:02:03" CR LF).
constexpr size_t kStampLineBytes = 36;

int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

std::string CliPath() {
  const char* dir = std::getenv("TESS_BIN_DIR");
  return std::string(dir && *dir ? dir : ProgramFolder().c_str()) + "/tessarine-cli";
}

// Deterministic content of a file: its length and bytes follow from its name.
std::string ContentFor(const std::string& rel, size_t size) {
  std::string s(size, '\0');
  uint64_t x = std::hash<std::string>{}(rel) | 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

bool ReadAll(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  out.assign(ok ? static_cast<size_t>(st.st_size) : 0, '\0');
  size_t got = 0;
  while (ok) {
    if (got == out.size()) out.resize(got + 4096);
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  close(fd);
  return ok;
}

// The temporary copy files of the posix file system: ".tessarine-<pid>-<n>.tmp".
bool IsTempName(const std::string& name) {
  return name.starts_with(".tessarine-") && name.ends_with(".tmp");
}

struct RunResult {
  bool killed = false;
  int status = -1;  // exit status when not killed
  double seconds = 0;
  pid_t pid = 0;
  std::string out, err;
};

class CrashHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = CliPath();
    ASSERT_EQ(access(cli_.c_str(), X_OK), 0) << "tessarine-cli not found: " << cli_
                                             << " (set TESS_BIN_DIR)";
    local_ = work_ / "local";
    removable_ = work_ / "removable";
    prog_ = work_ / "prog";
    scratch_ = work_ / "scratch";
    MakeDirs(local_);
    MakeDirs(prog_);
    MakeDirs(scratch_);
    {
      // No: the drive's copy wins a which-wins question (both copies are the same
      // there), and a drive file asked about for deletion is copied back instead.
      std::ofstream no(scratch_ + "/answers", std::ios::binary);
      for (int i = 0; i < 2000; ++i) no << "n\n";
    }
    BuildLocalTree();
  }

  // 3,000 small files in 100 folders (some nested, some sizes zero) and three of 4 MB on
  // the local side; 200 files that only the removable side has, half of them in folders
  // the local side lacks; 100 stamped files on the removable side that the local side
  // has deleted (the run deletes them and drops their stamps in one rewrite at its end);
  // 300 of the local files changed since an earlier run copied them (updates).
  void BuildLocalTree() {
    for (int f = 0; f < 100; ++f) {
      char folder[64];
      if (f % 10 == 3)
        std::snprintf(folder, sizeof folder, "d%02d/inner/deep", f);
      else
        std::snprintf(folder, sizeof folder, "d%02d", f);
      for (int i = 0; i < 30; ++i) {
        const std::string rel = std::string(folder) + "/file" + std::to_string(i) + ".txt";
        AddLocal(rel, static_cast<size_t>((f * 37 + i * 101) % 1500));
        if (i % 10 == 5) updated_[rel] = ContentFor(rel + "#old", static_cast<size_t>(i * 11));
      }
    }
    for (int i = 0; i < 3; ++i) AddLocal("big/large" + std::to_string(i) + ".bin", 4u << 20);
    for (int i = 0; i < 100; ++i) AddGone(i);
    for (int i = 0; i < 200; ++i) {
      const std::string rel = i < 100 ? "r" + std::to_string(i / 10) + "/only" + std::to_string(i) + ".dat"
                                      : "d" + std::to_string(10 + i % 50) + "/fromdrive" +
                                            std::to_string(i) + ".dat";
      removableOrigin_.push_back(rel);
      expected_[rel] = ContentFor(rel, static_cast<size_t>(i * 13 % 900));
    }
  }

  void AddGone(int i) {
    const std::string rel = "d" + std::to_string(20 + i % 40) + "/gone" + std::to_string(i) + ".old";
    gone_[rel] = ContentFor(rel, static_cast<size_t>(i * 7 % 400));
  }

  void AddLocal(const std::string& rel, size_t size) {
    expected_[rel] = ContentFor(rel, size);
    WriteFile(local_, rel, expected_[rel], kOldTime);
  }

  // The state before a first run: the removable side holds only its own files and the
  // profile names the roots.
  void Reset() {
    fs::remove_all(removable_);
    MakeDirs(removable_);
    for (const auto& rel : removableOrigin_) {
      WriteFile(removable_, rel, expected_[rel], kOldTime);
      std::error_code ec;
      fs::remove(local_ + "/" + rel, ec);
    }
    for (int i = 0; i < 10; ++i) fs::remove_all(local_ + "/r" + std::to_string(i));
    for (const auto& [rel, content] : reborn_) {
      std::error_code ec;
      fs::remove(local_ + "/" + rel, ec);
    }
    reborn_.clear();
    std::ofstream p(ProfilePath(), std::ios::binary | std::ios::trunc);
    p << "[Path]\r\nLocal=" << local_ << "/\r\nRemove=" << removable_ << "/\r\n[Tessarine]\r\n";
    DateTime stamp;
    ParseDateTime(kOldStamp, stamp);
    // The drive's copies of the locally deleted files are as the last copy left them.
    for (const auto& [rel, content] : gone_) {
      WriteFile(removable_, rel, content, UnixFromDate(stamp));
      p << rel << "=" << kOldStamp << "\r\n";
    }
    for (const auto& [rel, content] : updated_) {
      WriteFile(removable_, rel, content, UnixFromDate(stamp));
      p << rel << "=" << kOldStamp << "\r\n";
    }
  }

  std::string ProfilePath() const { return prog_ + "/" + kProfile + ".ini"; }

  // Starts the CLI. With a kill given, kills it once the profile has grown by about
  // kill->stamps stamp lines and kill->extra seconds more have passed, unless it ends
  // first. Watching the profile spreads the kills over the copying however fast the
  // machine is; the extra delay puts them anywhere inside a file's copy-and-stamp step.
  struct KillAt {
    size_t stamps;
    double extra;
  };
  RunResult Run(const KillAt* kill) {
    const std::string outPath = scratch_ + "/out", errPath = scratch_ + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (scratch_ + "/answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {cli_, "--profile-dir", prog_, kProfile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    struct stat st;
    const off_t startSize = stat(ProfilePath().c_str(), &st) == 0 ? st.st_size : 0;
    const auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&r.pid, cli_.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    int wstatus = 0;
    if (kill) {
      // Updates rewrite their stamps in place: only new stamps make the profile grow.
      const double growing = 1.0 - static_cast<double>(updated_.size()) / expected_.size();
      const off_t threshold =
          startSize + static_cast<off_t>(kill->stamps * growing * kStampLineBytes);
      std::optional<std::chrono::steady_clock::time_point> deadline;
      for (;;) {
        if (waitpid(r.pid, &wstatus, WNOHANG) == r.pid) break;
        const auto now = std::chrono::steady_clock::now();
        if (!deadline && stat(ProfilePath().c_str(), &st) == 0 && st.st_size >= threshold)
          deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(kill->extra));
        if (deadline && now >= *deadline) {
          ::kill(r.pid, SIGKILL);
          waitpid(r.pid, &wstatus, 0);
          break;
        }
        struct timespec ts{0, 50000};
        nanosleep(&ts, nullptr);
      }
    } else {
      waitpid(r.pid, &wstatus, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    ReadAll(outPath, r.out);
    ReadAll(errPath, r.err);
    return r;
  }

  // The stamp section's keys as the file holds them; every line must be one the system
  // wrote: a section header, a Path entry or a stamp of a known file.
  std::map<std::string, std::string> StampsChecked() {
    std::string text;
    EXPECT_TRUE(ReadAll(ProfilePath(), text));
    std::map<std::string, std::string> stamps;
    std::istringstream in(text);
    std::string line, section;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line " << lineNo << " has no CR LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "[Path]" || line == "[Tessarine]") {
        section = line;
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos) {
        ADD_FAILURE() << "profile line " << lineNo << " is no entry: " << line;
        continue;
      }
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (section == "[Path]") {
        EXPECT_TRUE(key == "Local" || key == "Remove" || key.starts_with("Drive")) << line;
        continue;
      }
      EXPECT_EQ(section, "[Tessarine]") << line;
      if (gone_.count(key) && !reborn_.count(key)) {
        EXPECT_EQ(value, kOldStamp) << line;
        continue;
      }
      EXPECT_TRUE(expected_.count(key) || reborn_.count(key)) << "stamp for an unknown file: " << line;
      DateTime d;
      EXPECT_TRUE(ParseDateTime(value, d)) << "stamp does not parse: " << line;
      EXPECT_FALSE(stamps.count(key)) << "two stamps for " << key;
      stamps[key] = value;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "profile ends inside a line";

    // The store reads the same file: roots intact, every stamp readable.
    std::unique_ptr<FileSystem> posix = MakePosixFileSystem();
    ProfileStore store(*posix, prog_, [] { return std::string(kProfile); });
    EXPECT_EQ(store.ReadProfileValue(kPathSection, kLocalKey, ""), local_ + "/");
    EXPECT_EQ(store.ReadProfileValue(kPathSection, kRemoveKey, ""), removable_ + "/");
    for (const auto& [key, value] : stamps) EXPECT_EQ(store.ReadStampText(key), value) << key;
    return stamps;
  }

  // Files of root by relative path (hidden files apart). Fails on any file whose
  // content is not exactly the expected content, and on hidden files other than the
  // temporary copies of a dead process, which it returns in temps.
  std::set<std::string> TreeChecked(const std::string& root, std::vector<std::string>& temps) {
    if (root == removable_) stale_.clear();
    std::set<std::string> present;
    Walk(root, "", present, temps);
    return present;
  }

  void Walk(const std::string& root, const std::string& relFolder, std::set<std::string>& present,
            std::vector<std::string>& temps) {
    DIR* dir = opendir((root + "/" + relFolder).c_str());
    if (!dir) {
      ADD_FAILURE() << "cannot list " << root << "/" << relFolder;
      return;
    }
    std::vector<std::string> subs;
    while (struct dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      const std::string rel = relFolder + name;
      if (d->d_type == DT_DIR) {
        subs.push_back(rel + "/");
        continue;
      }
      if (d->d_type != DT_REG) {
        ADD_FAILURE() << "unexpected entry " << root << "/" << rel;
        continue;
      }
      if (rel == kDriveMarkerName) continue;  // the pairing of the removable folder
      if (name[0] == '.') {
        EXPECT_TRUE(IsTempName(name)) << "unexpected hidden file " << root << "/" << rel;
        temps.push_back(root + "/" + rel);
        continue;
      }
      auto e = reborn_.find(rel);
      if (e == reborn_.end()) e = expected_.find(rel);
      if (e == expected_.end()) e = gone_.find(rel);
      if (e == gone_.end()) {
        ADD_FAILURE() << "unknown file " << root << "/" << rel;
        continue;
      }
      std::string content;
      EXPECT_TRUE(ReadAll(root + "/" + rel, content));
      if (root == removable_ && updated_.count(rel) && content == updated_[rel]) {
        stale_.insert(rel);  // not updated yet
      } else if (content != e->second) {
        ADD_FAILURE() << "half-written or wrong file " << root << "/" << rel << ": "
                      << content.size() << " bytes, expected " << e->second.size();
      }
      present.insert(rel);
    }
    closedir(dir);
    for (const auto& s : subs) Walk(root, s, present, temps);
  }

  // The invariants after a kill. Returns the files whose copy is complete but has no
  // stamp yet: the only ones the next run may ask about.
  std::set<std::string> CheckAfterKill(bool listTemps, int& tempsSeen) {
    std::vector<std::string> temps;
    const std::set<std::string> onLocal = TreeChecked(local_, temps);
    const std::set<std::string> onRemovable = TreeChecked(removable_, temps);
    const std::map<std::string, std::string> stamps = StampsChecked();
    for (const auto& [rel, content] : gone_) {
      if (!reborn_.count(rel)) {
        EXPECT_FALSE(onLocal.count(rel)) << "copied back " << rel;
      }
    }
    // A file saved again on the drive after its name was deleted is never deleted: every
    // question about it is answered No.
    for (const auto& [rel, content] : reborn_)
      EXPECT_TRUE(onRemovable.count(rel)) << "new drive file deleted without a question: " << rel;
    for (const auto& [rel, value] : stamps) {
      if (value == kOldStamp && reborn_.count(rel)) {
        // The deleted file's stamp, kept by a kill before the run dropped it, and the
        // runs since have not come to the new file yet: that is safe as long as the new
        // file is newer than the stamp, so that the next run asks instead of deleting it.
        EXPECT_TRUE(onRemovable.count(rel)) << rel;
        DateTime stamp;
        ParseDateTime(kOldStamp, stamp);
        EXPECT_GT(Mtime(removable_ + "/" + rel), UnixFromDate(stamp) + 2)
            << "a new drive file would look unchanged since the old stamp: " << rel;
        ++keptStampsSeen_;
        continue;
      }
      if (value == kOldStamp) {
        EXPECT_TRUE(updated_.count(rel)) << rel;
        continue;
      }
      EXPECT_TRUE(onLocal.count(rel) && onRemovable.count(rel) && !stale_.count(rel))
          << "stamp without a complete copy on both sides: " << rel;
    }
    // Nothing the run never copied has gone.
    for (const auto& [rel, content] : expected_) {
      const bool fromDrive = std::find(removableOrigin_.begin(), removableOrigin_.end(), rel) !=
                             removableOrigin_.end();
      EXPECT_TRUE(fromDrive ? onRemovable.count(rel) : onLocal.count(rel)) << "lost " << rel;
    }
    std::set<std::string> unstamped;
    for (const auto& rel : onLocal) {
      if (!onRemovable.count(rel) || stale_.count(rel)) continue;
      auto st = stamps.find(rel);
      if (st == stamps.end() || st->second == kOldStamp) unstamped.insert(rel);
    }
    // The stamps of new copies go in batches: a kill loses at most the batch in hand, and
    // the copy in hand; the next run records those equal copies without a question.
    EXPECT_LE(unstamped.size(), kBatchLines + 1) << "more copies without their stamps than a batch";

    // The program folder holds the profile, the lock, the change records and at most a
    // temporary profile.
    std::vector<std::string> progTemps;
    for (const auto& e : fs::directory_iterator(prog_)) {
      const std::string name = e.path().filename().string();
      if (name == std::string(kProfile) + ".ini" || name == std::string(".") + kProfile + ".ini.lock" ||
          name == std::string(".") + kProfile + ".ini.records")
        continue;
      EXPECT_TRUE(IsTempName(name)) << "unexpected file in the program folder: " << name;
      fs::remove(e.path());
    }

    tempsSeen += static_cast<int>(temps.size());
    if (listTemps) {
      // A listing never shows them and removes them (their writer is dead).
      std::unique_ptr<FileSystem> posix = MakePosixFileSystem();
      for (const auto& t : temps) {
        std::vector<FolderEntry> entries;
        const std::string folder = fs::path(t).parent_path().string();
        posix->ListFolderEntries(folder, entries);
        for (const auto& e : entries) {
          if (e.kind != EntryKind::File) continue;
          EXPECT_NE(e.name[0], '.') << "listed hidden file " << e.name;
        }
        EXPECT_FALSE(fs::exists(t)) << "listing left a dead writer's temporary file " << t;
      }
    }
    return unstamped;
  }

  // After a complete run: everything on both sides, every file stamped, no leftovers.
  void CheckInStep() {
    std::vector<std::string> temps;
    const std::set<std::string> onLocal = TreeChecked(local_, temps);
    const std::set<std::string> onRemovable = TreeChecked(removable_, temps);
    EXPECT_TRUE(temps.empty()) << "temporary file left after a complete run: " << temps.front();
    for (const auto& [rel, content] : gone_) {
      if (reborn_.count(rel)) {
        EXPECT_TRUE(onLocal.count(rel) && onRemovable.count(rel)) << "new drive file lost: " << rel;
      } else {
        EXPECT_FALSE(onLocal.count(rel) || onRemovable.count(rel)) << "not deleted: " << rel;
      }
    }
    EXPECT_EQ(onLocal.size(), expected_.size() + reborn_.size());
    EXPECT_EQ(onRemovable.size(), expected_.size() + reborn_.size());
    EXPECT_TRUE(stale_.empty()) << "not updated: " << *stale_.begin();
    const auto stamps = StampsChecked();
    EXPECT_EQ(stamps.size(), expected_.size() + reborn_.size());
    for (const auto& [rel, value] : stamps) EXPECT_NE(value, kOldStamp) << rel;
  }

  // Stamps of deleted files still in the profile: a kill after the deletion and before
  // the run's closing rewrite leaves them; a completed run drops them.
  int GoneStamps() {
    std::unique_ptr<FileSystem> posix = MakePosixFileSystem();
    ProfileStore store(*posix, prog_, [] { return std::string(kProfile); });
    int n = 0;
    for (const auto& [rel, content] : gone_) n += !reborn_.count(rel) && !store.ReadStampText(rel).empty();
    return n;
  }

  // Saves new files on the drive under the names of the deleted files that the run has
  // removed there; returns how many.
  int RebornOnTheDrive() {
    int n = 0;
    for (const auto& [rel, content] : gone_) {
      if (reborn_.count(rel) || fs::exists(removable_ + "/" + rel)) continue;
      reborn_[rel] = ContentFor(rel + "#again", content.size() + 5);
      WriteFile(removable_, rel, reborn_[rel]);  // saved now: later than any stamp
      ++n;
    }
    return n;
  }

  // Every prompt of a run asks which copy wins, for a file whose copy had completed
  // before a kill and whose stamp had not been written: the both-new prompt for a first
  // copy, the both-changed prompt for an update (both copies then carry the change).
  int CheckPrompts(const RunResult& r, const std::set<std::string>& allowed) {
    int prompts = 0, known = 0;
    size_t pos = 0;
    while ((pos = r.err.find(kQuestion, pos)) != std::string::npos) {
      ++prompts;
      pos += 1;
    }
    for (const char* kind : {kBothNewPrompt, kBothChangedPrompt}) {
      pos = 0;
      while ((pos = r.err.find(kind, pos)) != std::string::npos) {
        ++known;
        const std::string ask = "どちらを優先しますか？\r\n";
        const size_t relStart = r.err.find(ask, pos);
        EXPECT_NE(relStart, std::string::npos) << r.err;
        if (relStart == std::string::npos) break;
        const size_t b = relStart + ask.size();
        const std::string rel = r.err.substr(b, r.err.find("\r\n", b) - b);
        EXPECT_TRUE(allowed.count(rel)) << "prompt for a file whose copy had not completed "
                                           "before a kill: " << rel;
        // A file copied back to the local side before its stamp was written has both
        // copies newer than its old stamp.
        if (!reborn_.count(rel)) {
          EXPECT_EQ(kind == kBothChangedPrompt, updated_.count(rel) == 1) << kind << rel;
        }
        if (kind == kBothChangedPrompt) ++bothChangedPrompts_;
        pos = b;
      }
    }
    // The question about a drive file edited after its stamp whose local copy is gone:
    // only for the files saved again on the drive.
    pos = 0;
    const std::string ask = "リムーバブルのファイルを削除しますか？\r\n";
    while ((pos = r.err.find(kEditedDeletionPrompt, pos)) != std::string::npos) {
      ++known;
      ++editedDeletionPrompts_;
      const size_t at = r.err.find(ask, pos);
      EXPECT_NE(at, std::string::npos) << r.err;
      if (at == std::string::npos) break;
      const size_t b = at + ask.size();
      const std::string rel = r.err.substr(b, r.err.find("\r\n", b) - b);
      EXPECT_TRUE(reborn_.count(rel)) << "deletion question for " << rel;
      pos = b;
    }
    EXPECT_EQ(prompts, known) << "a prompt of another kind:\n" << r.err;
    return prompts;
  }

  TempDir work_;
  std::string cli_, local_, removable_, prog_, scratch_;
  std::map<std::string, std::string> expected_;
  std::map<std::string, std::string> gone_;  // deleted on the local side since their stamps
  std::map<std::string, std::string> updated_;  // changed locally: the removable copy's content
  std::set<std::string> stale_;  // removable copies not updated yet (set by TreeChecked)
  int bothChangedPrompts_ = 0;
  int editedDeletionPrompts_ = 0;
  int keptStampsSeen_ = 0;  // new drive files seen after a kill under a deleted file's stamp
  std::map<std::string, std::string> reborn_;  // saved again on the drive after a kill
  std::vector<std::string> removableOrigin_;
};

TEST_F(CrashHarness, KillsAtManyMomentsLoseNothing) {
  const int epochs = EnvInt("TESS_CRASH_EPOCHS", 30);
  std::mt19937 rng(static_cast<unsigned>(EnvInt("TESS_CRASH_SEED", 20261222)));
  auto uniform = [&](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
  };

  Reset();
  RunResult full = Run(nullptr);
  ASSERT_EQ(full.status, 0) << full.err;
  CheckInStep();
  EXPECT_EQ(GoneStamps(), 0);
  const size_t total = expected_.size();

  int kills = 0, finishedBeforeKill = 0, tempsSeen = 0, prompts = 0, staleStamps = 0, reborn = 0;
  std::vector<int> progressBuckets(11, 0);  // stamps at the kill in tenths; [10]: all
  for (int e = 0; e < epochs && !HasFailure(); ++e) {
    Reset();
    std::set<std::string> allowed;
    // Two kills: one in the first run, stepped over the whole run, one in the run that
    // picks up after it.
    const size_t firstTarget =
        e == 0 ? 0
               : std::min(total, static_cast<size_t>(total * (e - 1 + uniform(0, 1)) / (epochs - 2)));
    // The first kill lands while the run lists, the last ones in its closing steps
    // (deletions, the stamp drop rewrite, the flush of the drive).
    KillAt first{firstTarget, e == 0 ? uniform(0.0, 0.05)
                              : e >= epochs - 2 ? uniform(0.0, 0.03) : uniform(0.0, 0.003)};
    size_t stamped = 0;
    for (int k = 0; k < 2; ++k) {
      KillAt second{static_cast<size_t>((total - stamped) * uniform(0, 1)), uniform(0.0, 0.003)};
      RunResult r = Run(k == 0 ? &first : &second);
      if (!r.killed) {
        ++finishedBeforeKill;
        EXPECT_EQ(r.status, 0) << r.err;
        prompts += CheckPrompts(r, allowed);
        break;
      }
      ++kills;
      prompts += CheckPrompts(r, allowed);
      stamped = 0;
      for (const auto& [rel, value] : StampsChecked()) stamped += value != kOldStamp;
      progressBuckets[stamped == total ? 10 : stamped * 10 / total]++;
      std::set<std::string> unstamped = CheckAfterKill(kills % 2 == 0, tempsSeen);
      allowed.insert(unstamped.begin(), unstamped.end());
      if (HasFailure()) {
        ADD_FAILURE() << "after kill " << kills << " (epoch " << e << ", run " << k << ")";
        break;
      }
      reborn += RebornOnTheDrive();
    }
    // Runs to the end, answering the prompts, until the trees are in step.
    RunResult done = Run(nullptr);
    EXPECT_EQ(done.status, 0) << done.err;
    prompts += CheckPrompts(done, allowed);
    CheckInStep();
    staleStamps += GoneStamps();
    EXPECT_EQ(GoneStamps(), 0) << "a completed run left stamps of files gone from both trees";
    RunResult again = Run(nullptr);
    EXPECT_EQ(again.status, 0) << again.err;
    // Nothing but the completion line and the summary (lines that start with blanks).
    EXPECT_TRUE(again.out.find(kCompletion) != std::string::npos && NoDecisionLines(again.out))
        << "a run after the trees are in step logged:\n" << again.out;
    EXPECT_EQ(again.err, "");
  }

  std::ostringstream spread;
  for (int i = 0; i < 10; ++i) spread << (i ? " " : "") << progressBuckets[i];
  std::cout << "crash harness: " << total << " files, full run " << full.seconds
            << " s; kills survived " << kills << " (+" << finishedBeforeKill
            << " runs ended before their kill); kills by tenth of the files stamped ["
            << spread.str() << "], after the last stamp " << progressBuckets[10]
            << "; temporary files of killed copies seen " << tempsSeen
            << "; prompts answered " << prompts << " (both-changed " << bothChangedPrompts_
            << ")"
            << "; stamps of deleted files left after a completed run " << staleStamps
            << "; new drive files under deleted names " << reborn << " (asked about "
            << editedDeletionPrompts_ << ", none deleted; seen after a kill still under the "
            << "deleted file's stamp " << keptStampsSeen_ << ")" << std::endl;
  RecordProperty("kills", kills);
  EXPECT_GE(kills, epochs * 5 / 3);
}

}  // namespace
}  // namespace tess::test
