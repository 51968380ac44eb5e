#include "engine/rename_plan.h"

#include <map>
#include <tuple>

#include "platform/casefold.h"
#include "platform/paths.h"

namespace tess {
namespace {

using StateKey = std::tuple<int64_t, uint32_t, uint64_t>;
StateKey KeyOf(const FileState& s) { return {s.sec, s.nsec, s.size}; }

// One direction: files gone from `here` whose copy on `there` is as recorded, matched
// with files new `here` that are what the gone one was here.
void PlanOneWay(const FileList& here, const FileList& there, bool hereIsLocal,
                const std::function<const CopyRecord*(const std::string&)>& recordOf,
                const std::function<bool(const std::string&)>& unstamped,
                std::vector<PlannedRename>& out) {
  struct Candidate {
    int count = 0;
    size_t gone = 0;          // index in there
    FileState goneState;
    int newCount = 0;
    size_t fresh = 0;         // index in here
  };
  std::map<StateKey, Candidate> byState;
  for (size_t j = 0; j < there.Count(); ++j) {
    const std::string& rel = there.Items()[j];
    if (here.Contains(rel, there.KeyHashAt(j))) continue;
    const CopyRecord* record = recordOf(rel);
    if (!record) continue;
    const FileState thereNow = there.StateAt(j);
    if (thereNow != (hereIsLocal ? record->removable : record->local)) continue;
    Candidate& c = byState[KeyOf(hereIsLocal ? record->local : record->removable)];
    ++c.count;
    c.gone = j;
    c.goneState = thereNow;
  }
  if (byState.empty()) return;
  for (size_t i = 0; i < here.Count(); ++i) {
    const std::string& rel = here.Items()[i];
    if (there.Contains(rel, here.KeyHashAt(i))) continue;
    const auto it = byState.find(KeyOf(here.StateAt(i)));
    if (it == byState.end()) continue;
    ++it->second.newCount;
    it->second.fresh = i;
  }
  for (const auto& [key, c] : byState) {
    if (c.count != 1 || c.newCount != 1) continue;
    const std::string& from = there.Items()[c.gone];
    const std::string& to = here.Items()[c.fresh];
    if (FoldCase(from) == FoldCase(to) || !unstamped(to)) continue;
    out.push_back({hereIsLocal, from, to, c.goneState, here.StateAt(c.fresh)});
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

std::vector<PlannedRename> PlanRenames(
    const FileList& local, const FileList& removable,
    const std::function<const CopyRecord*(const std::string&)>& recordOf,
    const std::function<bool(const std::string&)>& unstamped) {
  std::vector<PlannedRename> out;
  PlanOneWay(local, removable, true, recordOf, unstamped, out);
  PlanOneWay(removable, local, false, recordOf, unstamped, out);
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
