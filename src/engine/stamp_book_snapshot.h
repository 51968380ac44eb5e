#pragma once
// The file stamps of a run's two lists as the profile held them when the passes began,
// gone through once and kept in 4 bytes a file (the place of the parsed stamp and its
// text's hash among the distinct ones)
// instead of the profile's text and index. What it holds is good while the profile file
// keeps the identity it had and the store writes nothing (ProfileStore::StillAsScanned);
// once that fails it lets go of everything, and the run reads the store as before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_list.h"
#include "platform/datetime.h"
#include "profiles/profile_store.h"

namespace tess {

// A stamp as a read of its text gives it.
struct ListedStamp {
  enum class Kind { None, Date, NoDate };  // no text; a date-time; a text that is none
  Kind kind = Kind::None;
  DateTime stamp = 0.0;  // 0 unless a date-time
  uint64_t hash = 0;     // StampTextHash of the text
};

class StampSnapshot {
 public:
  // Goes through the profile's stamps once. False, holding nothing, when the profile
  // could not be read whole as one file. The lists must outlive the snapshot and stay
  // as they are. Never raises but for memory.
  bool Take(ProfileStore& profile, const FileList& local, const FileList& removable,
            size_t pieceBytes = kStampScanPiece);
  // True while what was taken holds; lets go of it when not. Looks at the file once.
  bool Holds(ProfileStore& profile);
  // Some file stamp (a key that is no folder key, with a text) was met.
  bool HadStamps() const { return hadStamps_; }
  // File stamps met whose key neither list holds, pass-over stamps apart (a key given
  // twice may count twice).
  size_t Unlisted() const { return unlisted_; }

  // The stamp of entry index of the local list (local) or of the removable list; none
  // when the store must be asked instead (a path with blanks at an end, which the
  // profile's keys never have).
  std::optional<ListedStamp> Of(bool local, size_t index) const;
  // The same for a path of one of the lists, spelled as it is there; none when neither
  // holds it so.
  std::optional<ListedStamp> OfPath(const std::string& rel) const;

  // What a read of text gives.
  static ListedStamp FromText(std::string_view text);

 private:
  struct Slot {
    DateTime stamp;  // or one of the marks below
    uint64_t hash;
  };
  static Slot SlotOf(std::string_view value);
  static ListedStamp FromSlot(const Slot& s);
  void Clear();

  const FileList* local_ = nullptr;
  const FileList* removable_ = nullptr;
  ProfileStore::StampScan scan_;
  bool taken_ = false;
  bool hadStamps_ = false;
  size_t unlisted_ = 0;
  // Each distinct stamp text once (a run stamps the files it copies within one second
  // with one text): the entries hold its place here, 0 for none met.
  std::vector<Slot> distinct_;
  std::vector<uint32_t> localSlots_;
  // Only for entries whose local twin is spelled otherwise or missing, and only once a
  // stamp of one is met (a no-change run has none).
  std::vector<uint32_t> removableSlots_;
};

}  // namespace tess
