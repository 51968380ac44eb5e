#pragma once
// What each copy of a file was when a run last stamped it, kept in a hidden file beside
// the profile: the state (last-write time as its file system returned it, and size) of
// the local and of the removable copy, with the stamp text written with them. A run
// counts a copy as changed when it differs from its record, so no clock, zone or DST
// decides; where no record holds (none, another stamp text, a line that does not read),
// the stamp rule decides as before.
//
// The file is written by appending one checksummed line per record, so a kill at any
// moment leaves at worst a torn last line, which reads as no record; a later line of a
// path replaces an earlier one. Compact rewrites the file anew (temporary + rename).
//
// Layout: a header line "H<TAB>tessarine-records<TAB>1<TAB>owner<TAB>crc" and lines
// "R<TAB>path<TAB>stamp<TAB>lsec<TAB>lnsec<TAB>lsize<TAB>rsec<TAB>rnsec<TAB>rsize<TAB>crc",
// each ending in LF; crc is the FNV-1a hash (8 hex digits) of the line before its last
// tab; "%", tab, CR and LF in a path or the owner are written as %25, %09, %0D, %0A.
// Records of another owner (other roots) count as none.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_state.h"
#include "platform/filesystem.h"

namespace tess {

struct CopyRecord {
  uint64_t stampHash = 0;  // StampTextHash of the stamp written with the record
  FileState local, removable;
};

// The hash by which a record is matched to its stamp text.
uint64_t StampTextHash(std::string_view stampText);

// The records file of the profile file at profilePath: hidden, beside it.
std::string CopyRecordsPathFor(const std::string& profilePath);

class CopyRecords {
 public:
  // owner: what the records belong to (the two roots); fs must outlive this.
  CopyRecords(FileSystem& fs, std::string path, std::string owner);

  // Reads the file. Never raises: a file or line that does not read holds no record.
  void Load();
  // The record of rel as loaded, or null.
  const CopyRecord* Find(std::string_view rel) const;
  size_t Count() const { return entries_.size(); }

  // Appends the record of rel. Never raises: after a write that failed, nothing more is
  // written (what reached the file reads as it is, or not at all).
  void Put(std::string_view rel, std::string_view stampText, const FileState& local,
           const FileState& removable);

  // Rewrites the file with the last record of each path that keep takes, when the file
  // holds many more lines than those, or (always) when it holds any other. Never raises.
  void Compact(const std::function<bool(std::string_view rel)>& keep, bool always);

 private:
  struct Entry {
    uint64_t key = 0;     // hash of the path
    uint32_t check = 0;   // a second, independent hash of it
    bool ambiguous = false;  // two paths share key: neither has a record
    CopyRecord record;
  };
  struct Parsed {
    std::string rel;
    std::string line;  // with its LF
  };
  // Calls each for every record line of content that reads, with the path and the whole
  // line; false when the header does not hold for owner_.
  bool ParseAll(std::string_view content,
                const std::function<void(const Entry&, std::string_view rel,
                                         std::string_view line)>& each) const;
  size_t SlotOf(uint64_t key) const;
  void Insert(const Entry& e);
  std::string HeaderLine() const;
  void Rewrite(std::string content);

  FileSystem& fs_;
  const std::string path_;
  const std::string owner_;
  std::vector<Entry> entries_;  // one per key, in the order first read
  std::vector<uint32_t> slots_;  // positions + 1 in entries_ by key (open addressing)
  bool headerHolds_ = false;    // the file starts with this owner's header
  bool endsInLf_ = true;
  uint64_t size_ = 0;           // bytes of the file as this object knows it
  size_t lines_ = 0;            // record lines in the file
  size_t puts_ = 0;             // of them, written by Put since Load
  bool broken_ = false;         // a write failed: no more writes
};

}  // namespace tess
