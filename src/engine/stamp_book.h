#pragma once
// The run's stamps: read (one at a time, or in batches over the local pass), parsed once,
// written, and the stamps of deleted files dropped in few rewrites. Values in and out;
// raises the profile store's errors and 13 for a stamp text that is no date-time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_list.h"
#include "engine/stamp_book_snapshot.h"
#include "platform/datetime.h"
#include "profiles/profile_store.h"

namespace tess {

// Most stamps read in one call of the profile store (the local pass, the guard's count).
inline constexpr size_t kStampReadBatch = 256;

class StampBook {
 public:
  explicit StampBook(ProfileStore& profile) : profile_(profile) {}
  // A book of the run over these lists, which must outlive it: from BeginPasses on it
  // reads their stamps from a snapshot while the profile stays as it was (see
  // stamp_book_snapshot.h), and from the store once it changed or the run wrote it.
  StampBook(ProfileStore& profile, const FileList& local, const FileList& removable)
      : profile_(profile), local_(&local), removable_(&removable) {}

  // When the passes begin: takes the snapshot (the store lets go of its parsed copies
  // then), and notes whether the profile held file stamps.
  void BeginPasses();
  bool HadStamps() const { return hadStamps_; }

  // The stamp of rel: 0 when it has none. Raises 13 for a text that is no date-time.
  // count: a pass reads it (see CollectStale).
  DateTime Read(const std::string& rel, bool count = true);
  // The StampTextHash of the text the last Read or ReadListed read.
  uint64_t LastHash() const { return lastHash_; }

  // The stamp of the file at index of list (the local pass), read with those of the next
  // files in one call while the run only looks at them. Changed() makes the next read a
  // fresh one, so that a decision never rests on a stamp read before the run's last act.
  // The batch grows from one stamp after an act to a few hundred over files left alone,
  // so that a run that acts on every file reads each stamp once. Raises as Read.
  DateTime ReadListed(const FileList& list, size_t index);
  // The run did something (a copy, a deletion, a question, a write of the profile).
  void Changed() { fresh_ = false; }

  // The stamps of count entries from index on of the local list (local) or the removable
  // list of a book made with lists, as the profile holds them now, for a count or a plan
  // that acts on nothing: the profile is looked at once. out is resized to count. Never
  // raises but for memory.
  void Peek(bool local, size_t index, size_t count, std::vector<ListedStamp>& out);

  // The text of a stamp written now.
  static std::string Now(const Clock& clock) { return FormatDateTime(clock.Now()); }
  // Raises as WriteProfileValue.
  void Write(const std::string& rel, const std::string& text);
  void CountFirst() { ++added_; }  // a file that had no stamp got its first
  void CountSeen() { ++seen_; }    // a stamp the passes will not read is known all the same

  // rel's last copy is gone: its stamp goes at the next drop.
  void Drop(const std::string& rel);
  // The dropped stamps go in one rewrite at most every second: a run killed halfway
  // leaves few of them behind, and thousands of deletions do not rewrite a large
  // profile thousands of times. True when one is due now (then call DropNow).
  bool DropDue();
  // Removes the dropped stamps; raises as DeleteProfileValues, and they stay pending.
  void DropNow();
  bool HasPending() const { return !pending_.empty(); }

  // At the end of a completed run: the stamps of files that neither tree holds any more
  // (left by a killed run or a failed rewrite) are dropped too, so that a later new file
  // of the name is not taken for one deleted on the other side. Folder keys, pass-over
  // stamps and stamps below excluded folders (which no listing enters) stay. When the
  // profile holds no more stamps than the passes read, less the ones dropped and plus the
  // first ones written, none can be stale and the keys are not gone through.
  void CollectStale(const FileList& local, const FileList& removable);
  // Stamps dropped during the run, done or pending.
  size_t DroppedCount() const { return dropped_; }
  size_t PendingCount() const { return pending_.size(); }

 private:
  template <class Rel>
  DateTime Parse(const ListedStamp& s, bool count, Rel&& rel);
  // The snapshot's stamp of entry index of the local list (local) or the removable one,
  // or the store's when the snapshot has none for it; while the snapshot holds.
  ListedStamp SnapshotOrStore(bool local, size_t index);
  // The store's texts of count entries of list from index on.
  void ReadTexts(const FileList& list, size_t index, size_t count, std::vector<std::string>& out);
  bool UnderExcludedFolder(const std::string& key);

  ProfileStore& profile_;
  const FileList* local_ = nullptr;
  const FileList* removable_ = nullptr;
  StampSnapshot snapshot_;
  std::vector<std::string> keys_;   // ReadTexts' paths, buffers reused
  std::vector<std::string> peeked_;  // Peek's texts from the store
  size_t batchSize_ = 0;            // ReadListed's window: so many stamps ...
  bool fromSnapshot_ = false;       // ... of the snapshot (else batch_ holds them)
  bool hadStamps_ = false;
  uint64_t lastHash_ = 0;
  std::string text_;                // Read's buffer, reused from file to file
  std::vector<std::string> batch_;  // ReadListed's: the stamps of the list's files ...
  size_t batchFrom_ = 0;            // ... from this index on ...
  bool fresh_ = false;              // ... read since the run's last act
  size_t seen_ = 0;                 // stamps the passes read (not empty)
  size_t added_ = 0;                // first stamps written
  size_t dropped_ = 0;              // stamps of deleted files given to pending_
  std::vector<std::string> pending_;
  std::optional<std::chrono::steady_clock::time_point> lastDrop_;
};

}  // namespace tess
