#include "engine/tree_listing.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/removal.h"
#include "engine/report.h"
#include "engine/threads.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "profiles/profile_store.h"

namespace tess {

namespace {

constexpr std::string_view kListTag = "GetFileList>";
constexpr const char* kThreadsVariable = "TESS_LIST_THREADS";

// Log lines for files the listing cannot take.
constexpr const char* kCaseClashLine = "  大文字と小文字だけが違う同名のファイルがあるため同期しません";
constexpr const char* kUnstorableLine = "  この名前はプロファイルに記録できないため同期しません";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Version-control and build-output folders below the top level. The patterns need a
// separator before the name, so a folder directly under a root is still listed.
bool IsSkippedFolder(const std::string& relFolder) {
  static const std::string patterns[] = {
      std::string(kSepStr) + "CVS" + std::string(kSepStr),
      std::string(kSepStr) + "Debug" + std::string(kSepStr),
      std::string(kSepStr) + "Release" + std::string(kSepStr),
  };
  for (const auto& p : patterns)
    if (EndsWith(relFolder, p)) return true;
  return false;
}

// Bookkeeping files of a version-control system, compared exactly.
bool IsSkippedFile(const std::string& name) {
  return name == "vssver.scc" || name == "MSSCCPRJ.SCC";
}

// One file of a folder, made ready for the list by the thread that read the folder:
// the path's case folding and hashing are most of the cost of adding it. Only the name
// is kept, in the folder's one buffer of names: the relative path is made by the
// hand-over, so that the list's strings come from the run's thread, and a tree that
// waits for its hand-over takes little more room than its names (and 32 bytes a file).
struct Entry {
  uint32_t nameAt = 0;          // in Folder::names
  uint32_t nameLength : 31 = 0;
  uint32_t storable : 1 = 0;    // the relative path can be a profile key
  uint32_t keyHash = 0;         // FileList::KeyHash of the relative path, when storable
  uint32_t lastWriteNs = 0;
  int64_t lastWrite = 0;
  uint64_t size = 0;
};
static_assert(sizeof(Entry) == 32);

// One folder of the tree. Its reader fills everything but rel and depth and then marks
// it read (under the gathering's mutex); the hand-over looks at it only after that.
struct Folder {
  std::string rel;
  int depth = 0;          // levels below the folder the listing started at
  bool read = false;
  bool leftOut = false;   // skipped or excluded: nothing in or below it is listed
  std::vector<std::unique_ptr<Folder>> subfolders;  // in readdir order
  std::vector<Entry> files;                         // in readdir order
  std::string names;                                // the files' names, one after another
  std::optional<ErrorValue> error;                  // the folder could not be read
  bool unreadable = false;  // a folder below the top that may not be read: left out
  std::exception_ptr otherFailure;                  // anything else (out of memory)
};

// e with "GetFileList>" in front of its source once per level, as a recursive listing
// passes it up from a folder depth levels down.
ErrorValue Tagged(const ErrorValue& e, int depth) {
  std::string source;
  source.reserve(kListTag.size() * static_cast<size_t>(depth + 1) + e.Source().size());
  for (int i = 0; i <= depth; ++i) source += kListTag;
  source += e.Source();
  return ErrorValue(e.Number(), std::move(source), e.Description());
}

// The readers allocate in malloc arenas of their own, which later allocations of the
// run's thread never draw on: what a gathering freed there would stay resident for the
// rest of the run (some 10 MB at 100,000 files a side). Handed back once per tree, and
// every kTrimEvery files while a tree is handed over, so that a large tree's gathered
// folders do not stay resident beside the list they went into.
void ReturnFreedHeap() { malloc_trim(0); }
constexpr size_t kTrimEvery = 16384;

}  // namespace

int ListThreadsFor(const EngineContext& ctx) {
  return ThreadsFor(ctx.ListThreads, kThreadsVariable, kMaxListThreads, kMaxListThreads);
}

// One tree's listing: read by a pool of threads (or, with one thread, by the hand-over
// itself as it goes), handed over by Assemble on the caller's thread.
class TreeGathering {
 public:
  TreeGathering(EngineContext& ctx, std::string root, std::string relFolder, int threads,
                std::mutex& profileLock)
      : ctx_(ctx), root_(std::move(root)), profileLock_(profileLock) {
    top_.rel = std::move(relFolder);
    if (threads <= 1) return;
    stack_.push_back(&top_);
    unfinished_ = 1;
    try {
      for (int i = 0; i < threads; ++i) pool_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started do the work.
    }
    if (pool_.empty()) {
      stack_.clear();
      unfinished_ = 0;
    }
  }

  ~TreeGathering() { Stop(); }
  TreeGathering(const TreeGathering&) = delete;
  TreeGathering& operator=(const TreeGathering&) = delete;

  // Adds every listed file to list in walk order and writes the log lines of the files
  // left out, on the caller's thread. Raises the first failure in walk order, tagged as
  // the recursive listing tags it; the entries before it stay in the list.
  void Assemble(FileList& list) {
    struct Step {
      Folder* folder;
      size_t next;  // the subfolder to walk next
    };
    std::vector<Step> walk;
    struct Unread {
      TreeGathering& g;
      FileList& list;
      ~Unread() { list.UnreadFolders.swap(g.unread_); }
    } unread{*this, list};
    // Once the pool has read the whole tree, the list takes room for all of it at once
    // rather than doubling its arrays past it.
    size_t taken = 0, takenNames = 0;  // files (and bytes of names) handed over so far
    size_t trimmedAt = 0;              // taken at the last ReturnFreedHeap
    bool reserved = false;
    auto enter = [&](Folder& f) {
      const bool listed = Enter(f);
      if (!reserved && allRead_) {
        list.Reserve(list.Count() + (*allRead_ - taken),
                     list.NameBytes() + (allNames_ - takenNames));
        reserved = true;
      }
      return listed;
    };
    if (enter(top_)) walk.push_back({&top_, 0});
    while (!walk.empty()) {
      Folder& f = *walk.back().folder;
      if (walk.back().next < f.subfolders.size()) {
        Folder& sub = *f.subfolders[walk.back().next++];
        if (enter(sub)) walk.push_back({&sub, 0});
        continue;
      }
      taken += f.files.size();
      takenNames += f.names.size();
      for (const Entry& e : f.files) {
        const std::string_view name = std::string_view(f.names).substr(e.nameAt, e.nameLength);
        // A file whose path cannot be a profile key could never carry a stamp, and
        // every run would copy it again; the second of two names that differ in case
        // alone cannot enter the list. Neither is dropped without a word.
        if (!e.storable) {
          if (ctx_.Tally) ++ctx_.Tally->LeftOut;
          AddLogLine(ctx_.Log, f.rel + std::string(name) + kUnstorableLine);
          continue;
        }
        if (!list.Add(f.rel, name, e.lastWrite, e.keyHash, e.lastWriteNs, e.size)) {
          if (ctx_.Tally) ++ctx_.Tally->LeftOut;
          AddLogLine(ctx_.Log, f.rel + std::string(name) + kCaseClashLine);
        } else {
          ++listed_;
        }
      }
      // Everything below f has been handed over: its memory can go.
      std::vector<Entry>().swap(f.files);
      std::string().swap(f.names);
      std::vector<std::unique_ptr<Folder>>().swap(f.subfolders);
      if (!pool_.empty() && taken - trimmedAt >= kTrimEvery) {
        ReturnFreedHeap();
        trimmedAt = taken;
      }
      walk.pop_back();
    }
    list.DoneAdding();
  }

  bool Pooled() const { return !pool_.empty(); }

  // Stops the readers and waits for them; folders not read by then stay unread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

 private:
  // Waits until f is read (reads it, with one thread) and raises its failure. False
  // when nothing in it is listed.
  bool Enter(Folder& f) {
    // On the caller's thread, as the front end expects its reports.
    if (ctx_.Progress) ctx_.Progress->Report(RunPhase::Listing, listed_, 0, root_ + f.rel);
    if (pool_.empty()) {
      Read(f);
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      awaited_ = &f;
      folderRead_.wait(lock, [&] { return f.read; });
      awaited_ = nullptr;
      if (unfinished_ == 0) {
        allRead_ = filesRead_;
        allNames_ = namesRead_;
      }
    }
    if (f.otherFailure) std::rethrow_exception(f.otherFailure);
    if (f.unreadable) unread_.push_back(f.rel);
    if (f.error) throw Tagged(*f.error, f.depth);
    return !f.leftOut;
  }

  // Reads one folder into f. Never raises: a failure is kept in f.
  void Read(Folder& f) {
    if (IsSkippedFolder(f.rel)) {
      f.leftOut = true;
      return;
    }
    try {
      // The root itself is never looked up: its key would be the empty text.
      if (!f.rel.empty()) {
        std::lock_guard<std::mutex> lock(profileLock_);
        if (ctx_.Profile.ReadProfileValue(kStampSection, f.rel, "0") == "1") {
          f.leftOut = true;
          return;
        }
      }
      const std::string folder = root_ + f.rel;
      std::vector<FolderEntry> entries;
      ctx_.FileSys.ListFolderEntries(folder, entries);
      size_t fileCount = 0, total = 0;
      for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::File) continue;
        ++fileCount;
        total += entry.name.size();
      }
      f.subfolders.reserve(entries.size() - fileCount);
      for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::Folder) continue;
        // What the run or the file manager put in a trash never comes back as files.
        if (IsTrashFolder(ctx_, folder, entry.name)) continue;
        auto sub = std::make_unique<Folder>();
        sub->rel = f.rel + entry.name + std::string(kSepStr);
        sub->depth = f.depth + 1;
        f.subfolders.push_back(std::move(sub));
      }
      f.files.reserve(fileCount);
      f.names.reserve(total);
      std::string rel;
      for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::File || IsSkippedFile(entry.name)) continue;
        Entry e;
        rel.assign(f.rel).append(entry.name);
        e.nameAt = static_cast<uint32_t>(f.names.size());
        e.nameLength = static_cast<uint32_t>(entry.name.size());
        e.lastWrite = entry.lastWrite;
        e.lastWriteNs = entry.lastWriteNs;
        e.size = entry.size;
        e.storable = IsStorableKey(rel);
        if (e.storable) e.keyHash = static_cast<uint32_t>(FileList::KeyHash(rel));
        f.names += entry.name;
        f.files.push_back(e);
      }
      return;
    } catch (const ErrorValue& e) {
      // A folder below the top that may not be read leaves out what is in it, not the
      // whole tree; the run says so and keeps the other side's files of it as they are.
      if (IsReadRefusal(e) && !f.rel.empty() && f.depth > 0) {
        f.leftOut = true;
        f.unreadable = true;
      } else {
        f.error = e;
      }
    } catch (...) {
      f.otherFailure = std::current_exception();
    }
    // A folder that failed hands over nothing of what it read.
    f.subfolders.clear();
    f.files.clear();
    f.names.clear();
  }

  // A reader of the pool: takes the folder on top of the stack, reads it and puts its
  // subfolders on top, the first one uppermost, so that the pool works roughly in walk
  // order and the hand-over rarely waits.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      workReady_.wait(lock, [&] { return stop_ || !stack_.empty() || unfinished_ == 0; });
      if (stop_ || stack_.empty()) return;
      Folder* f = stack_.back();
      stack_.pop_back();
      lock.unlock();
      Read(*f);
      lock.lock();
      f->read = true;
      filesRead_ += f->files.size();
      namesRead_ += f->names.size();
      for (auto it = f->subfolders.rbegin(); it != f->subfolders.rend(); ++it)
        stack_.push_back(it->get());
      unfinished_ += f->subfolders.size();
      --unfinished_;
      // This reader takes the first subfolder itself; the others are for the rest.
      if (f->subfolders.size() > 1 || unfinished_ == 0) workReady_.notify_all();
      if (awaited_ == f) folderRead_.notify_one();
    }
  }

  EngineContext& ctx_;
  const std::string root_;
  std::mutex& profileLock_;
  Folder top_;
  size_t listed_ = 0;  // files handed over so far, for the progress report
  std::vector<std::string> unread_;  // folders that could not be read, in walk order

  std::mutex mutex_;
  std::condition_variable workReady_, folderRead_;
  std::vector<Folder*> stack_;  // folders waiting for a reader, the next on top
  size_t unfinished_ = 0;       // folders on the stack or being read
  size_t filesRead_ = 0;        // files of the folders read so far
  std::optional<size_t> allRead_;  // filesRead_ once every folder is read (hand-over's)
  size_t namesRead_ = 0;        // bytes of their names
  size_t allNames_ = 0;         // namesRead_ then
  bool stop_ = false;
  Folder* awaited_ = nullptr;   // the folder the hand-over waits for
  std::vector<std::thread> pool_;
};

void ListTreeInto(EngineContext& ctx, FileList& list, const std::string& root,
                  const std::string& relFolder, int threads) {
  std::mutex profileLock;
  bool pooled = false;
  {
    TreeGathering gathering(ctx, root, relFolder, threads, profileLock);
    pooled = gathering.Pooled();
    gathering.Assemble(list);
  }
  if (pooled) ReturnFreedHeap();
}

// A gathering begun ahead, with the identity its root had just before it began (none
// when the root could not be looked at).
struct RunListings::Ahead {
  std::string root;
  bool seen = false;
  FileIdentity identity;
  std::unique_ptr<TreeGathering> gathering;
};

RunListings::RunListings(EngineContext& ctx, const std::string& localRoot,
                         const std::string& removableRoot)
    : ctx_(ctx), threads_(ListThreadsFor(ctx)) {
  if (threads_ <= 1) return;
  auto start = [&](const std::string& root) {
    auto ahead = std::make_unique<Ahead>();
    ahead->root = root;
    ahead->seen = ctx.FileSys.StatIdentity(root, ahead->identity);
    ahead->gathering = std::make_unique<TreeGathering>(ctx, root, "", threads_, profileLock_);
    return ahead;
  };
  local_ = start(localRoot);
  removable_ = start(removableRoot);
}

RunListings::~RunListings() { StopAll(); }

void RunListings::StopAll() {
  local_.reset();
  removable_.reset();
}

void RunListings::List(FileList& list, const std::string& root, const FolderPin& pin) {
  std::unique_ptr<TreeGathering> gathering;
  for (std::unique_ptr<Ahead>* slot : {&local_, &removable_}) {
    std::unique_ptr<Ahead>& ahead = *slot;
    if (!ahead || ahead->root != root) continue;
    // Begun before the pin: only a gathering of the pinned folder will do (the drive
    // may have been swapped or mounted in between).
    if (ahead->seen && ahead->identity.device == pin.Device() &&
        ahead->identity.inode == pin.Inode())
      gathering = std::move(ahead->gathering);
    ahead.reset();
  }
  if (!gathering)
    gathering = std::make_unique<TreeGathering>(ctx_, root, "", threads_, profileLock_);
  try {
    gathering->Assemble(list);
  } catch (...) {
    gathering.reset();
    StopAll();
    throw;
  }
  const bool pooled = gathering->Pooled();
  gathering.reset();  // its readers are done: joined here, before the heap is handed back
  if (pooled) ReturnFreedHeap();
}

}  // namespace tess
