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
// The file is read and rewritten in pieces, never held whole, and its records are held
// packed (record_table.h): a run over a million files holds a million records.
//
// Layout: a header line "H<TAB>tessarine-records<TAB>1<TAB>owner<TAB>crc" and lines
// "R<TAB>path<TAB>stamp<TAB>lsec<TAB>lnsec<TAB>lsize<TAB>rsec<TAB>rnsec<TAB>rsize<TAB>crc",
// each ending in LF; crc is the FNV-1a hash (8 hex digits) of the line before its last
// tab; "%", tab, CR and LF in a path or the owner are written as %25, %09, %0D, %0A.
// Records of another owner (other roots) count as none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_state.h"
#include "platform/filesystem.h"
#include "profiles/record_table.h"

namespace tess {

// The hash by which a record is matched to its stamp text.
uint64_t StampTextHash(std::string_view stampText);

// The records file of the profile file at profilePath: hidden, beside it.
std::string CopyRecordsPathFor(const std::string& profilePath);

class CopyRecords {
 public:
  // The file is read and rewritten in pieces of this many bytes.
  static constexpr size_t kPieceBytes = 1 << 18;

  // owner: what the records belong to (the two roots); fs must outlive this.
  CopyRecords(FileSystem& fs, std::string path, std::string owner,
              size_t pieceBytes = kPieceBytes);

  // Reads the file. Never raises: a file or line that does not read holds no record.
  void Load();
  // The record of rel as loaded, if it has one.
  std::optional<CopyRecord> Find(std::string_view rel) const;
  size_t Count() const { return table_.Count(); }

  // Appends the record of rel, on the file kept open from the first append on. Never
  // raises: after a write that failed, nothing more is written (what reached the file
  // reads as it is, or not at all); nor after the file was found removed, or another
  // one put in its place, since it was read or written here.
  void Put(std::string_view rel, std::string_view stampText, const FileState& local,
           const FileState& removable);

  // Rewrites the file with the last record of each path that keep takes, when the file
  // holds many more lines than those, or (always) when it holds any other. Closes the
  // file that Put kept open. Never raises.
  void Compact(const std::function<bool(std::string_view rel)>& keep, bool always);

 private:
  // Whether the header holds and the file ends in LF, as the last read found them.
  struct Read {
    bool headerHolds = false;
    bool endsInLf = true;
  };
  struct Line;
  // Hands every record line of the file that reads to each, in order.
  Read ReadLines(const std::function<void(const Line&)>& each, FileIdentity* id,
                 const std::function<void(std::string_view piece)>& first = nullptr);
  std::string HeaderLine() const;
  // Opens the file for Put; false when it is not the file this object knows.
  bool OpenForPut();
  void Rewrite(const std::string& content);
  // Writes the kept lines of the file anew (Compact); false when it changed meanwhile.
  bool RewriteKept(const std::function<bool(std::string_view rel)>& keep, bool always);

  FileSystem& fs_;
  const std::string path_;
  const std::string owner_;
  const size_t pieceBytes_;
  RecordTable table_;
  FileIdentity known_;          // the file as this object last read or wrote it
  bool headerHolds_ = false;    // the file starts with this owner's header
  bool endsInLf_ = true;
  size_t lines_ = 0;            // record lines in the file
  size_t puts_ = 0;             // of them, written by Put since Load
  bool broken_ = false;         // a write failed, or the file is not known: no more writes
  std::unique_ptr<AppendingFile> appending_;  // the file, kept open for Put
};

}  // namespace tess
