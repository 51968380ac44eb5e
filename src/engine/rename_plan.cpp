#include "engine/rename_plan.h"

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/casefold.h"
#include "platform/paths.h"

namespace tess {
namespace {

using StateKey = std::tuple<int64_t, uint32_t, uint64_t>;
StateKey KeyOf(const FileState& s) { return {s.sec, s.nsec, s.size}; }

// The most files of one size and time that are paired by their bytes; more are copied
// and deleted as before.
constexpr size_t kMostAlike = 16;

// One direction: files gone from `here` whose copy on `there` is as recorded, matched
// with files new `here` that are what the gone one was here. Files alike in size and
// time (a folder copied within one clock tick) are paired by their bytes.
void PlanOneWay(const FileList& here, const FileList& there, const std::vector<size_t>& hereOnly,
                const std::vector<size_t>& thereOnly, bool hereIsLocal, const RenameFacts& facts,
                std::vector<PlannedRename>& out) {
  struct Alike {
    std::vector<size_t> gone;   // indices in there
    std::vector<size_t> fresh;  // indices in here
  };
  std::map<StateKey, Alike> byState;
  for (const size_t j : thereOnly) {
    const std::string rel = there.PathAt(j);
    if (here.Contains(rel, there.KeyHashAt(j))) continue;
    const std::optional<CopyRecord> record = facts.recordOf(rel);
    if (!record) continue;
    if (there.StateAt(j) != (hereIsLocal ? record->removable : record->local)) continue;
    byState[KeyOf(hereIsLocal ? record->local : record->removable)].gone.push_back(j);
  }
  if (byState.empty()) return;
  for (const size_t i : hereOnly) {
    const std::string rel = here.PathAt(i);
    if (there.Contains(rel, here.KeyHashAt(i))) continue;
    const auto it = byState.find(KeyOf(here.StateAt(i)));
    if (it != byState.end()) it->second.fresh.push_back(i);
  }
  for (auto& [key, alike] : byState) {
    if (alike.fresh.empty()) continue;
    const bool one = alike.gone.size() == 1 && alike.fresh.size() == 1;
    if (!one && (alike.gone.size() > kMostAlike || alike.fresh.size() > kMostAlike)) continue;
    for (const size_t i : alike.fresh) {
      const std::string to = here.PathAt(i);
      if (!facts.unstamped(to)) continue;
      for (size_t& j : alike.gone) {
        if (j == SIZE_MAX) continue;  // paired already
        const std::string from = there.PathAt(j);
        if (FoldCase(from) == FoldCase(to)) continue;
        if (!one && !facts.sameBytes(hereIsLocal, to, from)) continue;
        out.push_back({hereIsLocal, from, to, there.StateAt(j), here.StateAt(i)});
        j = SIZE_MAX;
        break;
      }
    }
  }
}

// Makes the folders of rel beneath pin that are missing; false when one cannot be made.
bool MakeFoldersOf(FileSystem& fs, const FolderPin& pin, const std::string& rel) {
  for (size_t p = rel.find(kSep); p != std::string::npos; p = rel.find(kSep, p + 1)) {
    try {
      fs.MakeFolderBeneath(pin, rel.substr(0, p + 1));
    } catch (const ErrorValue& e) {
      if (e.Number() != kErrPathFileAccess || dynamic_cast<const LinkOnTheWay*>(&e)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<PlannedRename> PlanRenames(const FileList& local, const FileList& removable,
                                       const std::vector<size_t>& localOnly,
                                       const std::vector<size_t>& removableOnly,
                                       const RenameFacts& facts) {
  std::vector<PlannedRename> out;
  PlanOneWay(local, removable, localOnly, removableOnly, true, facts, out);
  PlanOneWay(removable, local, removableOnly, localOnly, false, facts, out);
  return out;
}

bool CarryOutRename(FileSystem& fs, const FolderPin& from, const FolderPin& to,
                    const PlannedRename& r, FileState& moved) noexcept {
  try {
    FileState now;
    if (!fs.StateBeneath(from, r.to, now) || now != r.toState) return false;
    if (!fs.StateBeneath(to, r.from, now) || now != r.fromState) return false;
    if (fs.StateBeneath(to, r.to, now)) return false;  // never over a file
    // A time to the second only (FAT) names a file less surely: the bytes decide.
    if ((r.toState.nsec == 0 || r.fromState.nsec == 0) &&
        !fs.SameContentBeneath(from, r.to, to, r.from))
      return false;
    if (!MakeFoldersOf(fs, to, r.to) || !fs.StillPinned(to)) return false;
    if (!fs.RenameBeneathNoReplace(to, r.from, to.Path() + r.to)) return false;
    if (!fs.StateBeneath(to, r.to, moved)) return false;
    // A driver that dates a renamed file anew (fusefat) gets its time back, as a copy
    // would have carried it.
    if (moved.sec != r.fromState.sec || moved.nsec != r.fromState.nsec) {
      const FileTimes times{r.fromState.sec, r.fromState.nsec, r.fromState.sec, r.fromState.nsec};
      fs.SetFileTimes(to.Path() + r.to, times);
      if (!fs.StateBeneath(to, r.to, moved)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tess
