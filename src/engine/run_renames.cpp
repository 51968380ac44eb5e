/*
 * Gathers the facts PlanRenames asks for, from stamps, copy records and a byte comparison through
 * both pins, then keeps the plan and the set of its old paths. Nothing here renames a file or
 * fills done.
 */
#include "engine/run_renames.h"

#include "platform/datetime.h"
#include "platform/error.h"

namespace tess {

void RunRenames::Plan(ProfileStore& profile, FileSystem& fs, const RunRoots& roots,
                      const RunRecords& records, const FileList& local, const FileList& removable,
                      const std::vector<size_t>& localOnly,
                      const std::vector<size_t>& removableOnly) {
  if (!roots.BothPinned()) return;
  std::string text;
  RenameFacts facts;
  facts.recordOf = [&](const std::string& rel) -> std::optional<CopyRecord> {
    profile.ReadStampTextInto(rel, text);
    DateTime stamp = 0.0;
    // A record counts only under a real stamp: empty text, text that does not parse and
    // kPassOverStamp all give none.
    if (text.empty() || !ParseDateTime(text, stamp) || stamp == kPassOverStamp) return std::nullopt;
    return records.For(rel, StampTextHash(text));
  };
  facts.unstamped = [&](const std::string& rel) { return profile.ReadStampText(rel).empty(); };
  facts.sameBytes = [&](bool movedLocally, const std::string& to, const std::string& from) {
    try {
      // The two paths lie on opposite sides: to on the side that moved, from on the other. A link
      // on the way counts as different content instead of ending the plan.
      return fs.SameContentBeneath(roots.PinOf(movedLocally), to, roots.PinOf(!movedLocally), from);
    } catch (const LinkOnTheWay&) {
      return false;
    }
  };
  planned = PlanRenames(local, removable, localOnly, removableOnly, facts);
  for (const PlannedRename& r : planned) from.insert(r.from);
}

std::string RenameLine(const PlannedRename& r) {
  return r.to +
         (r.onRemovable ? "  リムーバブルで名前を変更（元: " : "  ローカルで名前を変更（元: ") +
         r.from + "）";
}

}  // namespace tess
