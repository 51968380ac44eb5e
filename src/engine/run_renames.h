#pragma once
// The renames of one run (rename_plan.h): planned from the two listings before the
// deletion guard counts (a renamed file is no loss), made before the passes, which then
// leave both paths alone.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/file_list.h"
#include "engine/rename_plan.h"
#include "engine/run_records.h"
#include "engine/run_roots.h"
#include "profiles/profile_store.h"

namespace tess {

struct RunRenames {
  std::vector<PlannedRename> planned;
  std::unordered_set<std::string> from;  // the planned renames' old paths: no loss
  std::unordered_set<std::string> done;  // old and new paths of the renames made

  // Plans them; localOnly, removableOnly as PlanRenames takes them. Nothing without both
  // pins. Never raises what the profile's reads and the file system's comparison do not.
  void Plan(ProfileStore& profile, FileSystem& fs, const RunRoots& roots, const RunRecords& records,
            const FileList& local, const FileList& removable, const std::vector<size_t>& localOnly,
            const std::vector<size_t>& removableOnly);

  // A path that a rename made settled: the passes leave it alone.
  bool Settled(const std::string& rel) const { return !done.empty() && done.count(rel) != 0; }
};

// The log line of a rename made on one side (its new path goes first on the line).
std::string RenameLine(const PlannedRename& r);

}  // namespace tess
