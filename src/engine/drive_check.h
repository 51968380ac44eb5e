#pragma once
// The drive is known by itself, not by where it is mounted. Before a run lists its
// removable root, the root's marker is compared with the pairing that the profile
// records, and the paired folder is looked for among the mounted drives when it is not
// at its path; after the listing, a profile without a pairing records one.

#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/drive_pairing.h"
#include "engine/sync_run.h"
#include "platform/mounts.h"

namespace tess {

// What a profile records of its drive ([Path]).
struct PairRecord {
  std::string id, uuid, label;
  std::string folder;  // the removable root below its drive's mount point ("work/")
};

// The record of the current profile. Never raises.
PairRecord ReadPairRecord(ProfileStore& profile);

// The places of ctx (the environment's when it names none).
DrivePlaces PlacesOf(const EngineContext& ctx);

// The folders (ending in the separator) of mounted drives, other than root, whose
// marker holds record.id: the record's folder below each mount point. One per folder,
// however many mount points show it. Never raises.
std::vector<std::string> FindPairedFolders(FileSystem& fs, const DrivePlaces& places,
                                           const PairRecord& record, const std::string& root);

// The removable root the paired drive is at now: root itself when its marker holds the
// id, else the first other place that does (a run then asks to use it, or names the
// clones); empty when none does. For a profile without a pairing: root when its drive
// is there (the root or its parent exists, and a desktop mount level on its way is
// mounted). Never raises.
std::string WherePairedDriveIs(FileSystem& fs, const DrivePlaces& places,
                               const PairRecord& record, const std::string& root);

// The check before the removable root is listed. Tells the user and gives how the run
// ends when the root must not be used; asks once when the paired folder is found at a new
// place, and on はい sets removableRoot to it (and, unless checkOnly, the profile's Remove
// value). Raises the profile's write error.
class DriveCheck {
 public:
  DriveCheck(EngineContext& ctx, bool checkOnly) : ctx_(ctx), checkOnly_(checkOnly) {}

  std::optional<RunEnd> BeforeListing(std::string& removableRoot);
  // After the removable root was listed (it exists): writes the marker and the
  // profile's pairing where the profile had none. Nothing in a dry run. Raises the
  // mapped error of the marker's or the profile's write.
  void AfterListing(const std::string& removableRoot);

 private:
  std::optional<RunEnd> Refuse(const std::string& text, RunEnd end);
  std::string DriveName(const std::string& root) const;

  EngineContext& ctx_;
  bool checkOnly_;
  PairRecord record_;
  Pairing verdict_ = Pairing::GoOn;
  std::string markerId_;
};

}  // namespace tess
