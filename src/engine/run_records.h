#pragma once
// A run's side of the copy records (profiles/copy_records.h): which record holds for a
// file, a shift of every time on the drive at once, and the records the run writes.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/context.h"
#include "engine/file_list.h"
#include "profiles/copy_records.h"

namespace tess {

class RunRecords {
 public:
  // Reads the records at path (CopyRecordsPathFor the profile) for these two roots. Never
  // raises; safe on another thread than the run's (it reads that one file alone).
  RunRecords(FileSystem& fs, const std::string& path, const std::string& localRoot,
             const std::string& removableRoot);

  // The record of rel, when it was written with the stamp whose text hashes to stampHash;
  // none otherwise (no record, or a stamp written or edited since).
  std::optional<CopyRecord> For(const std::string& rel, uint64_t stampHash) const;

  // After both listings: when most recorded drive copies differ from their records only
  // by one whole number of quarter hours (their size and sub-second part as recorded),
  // the drive's clock moved, not its files. Returns the log line that says so, or "".
  std::string FindShift(const FileList& removable);
  // The shift found, seconds; 0: none.
  int64_t Shift() const { return shift_; }
  // True when the drive copy differs from its record by the shift alone.
  bool OnlyShifted(const CopyRecord& record, const FileState& removableNow) const;

  // The record of rel after the run stamped it with stampText. Never raises.
  void Put(const std::string& rel, const std::string& stampText, const FileState& local,
           const FileState& removable);
  // After a completed run: drops the records of paths neither tree holds, at once when
  // the run removed many of the recorded files, else once the file is mostly lines
  // written over. Never raises.
  void Compact(const FileList& local, const FileList& removable, size_t removed);

 private:
  CopyRecords book_;
  int64_t shift_ = 0;
};

}  // namespace tess
