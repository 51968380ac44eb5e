/*
 * Settles which folder a run may use as its removable root, and pairs a profile with its drive by
 * means of a marker file. BeforeListing reads the profile's record, collects facts about the root,
 * the mounts and the marker, and turns the verdict of DecidePairing into going on, a refusal or a
 * question. AfterListing then writes the marker and the record, working from the verdict_ and
 * markerId_ that BeforeListing left in the same object, so the two must be called in that order.
 * FindPairedFolders and WherePairedDriveIs do the search alone, without asking or changing
 * anything.
 */
#include "engine/drive_check.h"

#include <set>
#include <utility>

#include "engine/report.h"
#include "platform/drive_marker.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

// Separates the lines of a message box text; Refuse also cuts its log line at the first one.
constexpr const char* kCr = "\r";

// File systems that hold no drive folder, or whose look-up may hang (network, automount).
bool NeverSearched(const std::string& fsType) {
  // Built once, at the first call. Names are compared whole, so each FUSE kind needs an entry of
  // its own: a plain "fuse" would not cover "fuse.sshfs".
  static const std::set<std::string> kinds = {
      "proc",  "sysfs",   "cgroup",  "cgroup2",   "devpts",   "devtmpfs", "securityfs",
      "debugfs", "tracefs", "pstore", "bpf",     "autofs",   "mqueue",   "hugetlbfs",
      "configfs", "fusectl", "binfmt_misc", "efivarfs", "nfs", "nfs4", "cifs", "smb3",
      "fuse.sshfs", "9p", "ceph", "fuse.gvfsd-fuse", "fuse.portal"};
  return kinds.contains(fsType);
}

// An absent or unreadable marker counts as not holding the id, whatever its id field contains.
bool HoldsId(FileSystem& fs, const std::string& folder, const std::string& id) {
  const MarkerRead m = ReadDriveMarker(fs, folder);
  return m.state == MarkerRead::State::Present && m.id == id;
}

// The root below the drive it lies on: below the desktop's mount level when it lies
// under one, else below the mount point that holds it.
std::string FolderOnDrive(const DrivePlaces& places, const std::vector<MountEntry>& mounts,
                          const std::string& root) {
  // The desktop's level comes first because it can be read from the path even while nothing is
  // mounted there. With the level "/media/u/STICK", the root "/media/u/STICK/work/" gives "work/";
  // the extra 1 skips the separator.
  const std::string r = WithSep(root);
  if (const std::string level = MediaLevelOf(places, r); !level.empty())
    return r.substr(level.size() + 1);
  const MountEntry* m = MountHolding(mounts, r);
  return m ? r.substr(WithSep(m->mountPoint).size()) : std::string();
}

}  // namespace

PairRecord ReadPairRecord(ProfileStore& profile) {
  PairRecord r;
  r.id = profile.ReadProfileValue(kPathSection, kDriveIdKey, "");
  r.uuid = profile.ReadProfileValue(kPathSection, kDriveUuidKey, "");
  r.label = profile.ReadProfileValue(kPathSection, kDriveLabelKey, "");
  r.folder = profile.ReadProfileValue(kPathSection, kDriveFolderKey, "");
  // The folder is appended directly to a mount point and the result compared with roots that end
  // in the separator, so "work" has to become "work/".
  if (!r.folder.empty()) r.folder = WithSep(r.folder);
  if (r.folder == kSepStr) r.folder.clear();  // the drive's own root
  return r;
}

DrivePlaces PlacesOf(const EngineContext& ctx) {
  return ctx.DriveSettings ? *ctx.DriveSettings : DrivePlacesFromEnvironment();
}

// Tries one candidate per mounted file system, in the order of the mount table, and keeps those
// whose marker has the id. Without a recorded id there is nothing to look for and the result is
// empty.
std::vector<std::string> FindPairedFolders(FileSystem& fs, const DrivePlaces& places,
                                           const PairRecord& record, const std::string& root) {
  std::vector<std::string> found;
  if (record.id.empty()) return found;
  const std::vector<MountEntry> mounts = ReadMountTable(places.MountTable);
  // An empty folder beside a recorded uuid stands for the drive's own root. Only when both are
  // empty is the folder worked out from the root's present path.
  const std::string folder =
      !record.folder.empty() || !record.uuid.empty() ? record.folder
                                                     : FolderOnDrive(places, mounts, root);
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const MountEntry& m : mounts) {
    if (NeverSearched(m.fsType)) continue;
    const std::string candidate = WithSep(m.mountPoint) + folder;
    // The root itself is left out because callers check its marker themselves. The comparison of
    // the paths comes first, which spares that marker a second read.
    if (candidate == WithSep(root) || !HoldsId(fs, candidate, record.id)) continue;
    FileIdentity id;
    // The marker's device and inode tell whether two paths show one folder. A cloned drive has a
    // device number of its own, so it stays in the list as a second find. When the identity cannot
    // be read, the folder is kept.
    if (fs.StatIdentity(candidate + kDriveMarkerName, id) && !seen.insert({id.device, id.inode}).second)
      continue;  // the same folder through another mount point (a bind mount)
    found.push_back(candidate);
  }
  return found;
}

std::string WherePairedDriveIs(FileSystem& fs, const DrivePlaces& places,
                               const PairRecord& record, const std::string& root) {
  if (record.id.empty()) {
    // Where the run would go on (or make the folder on a drive that is there).
    const std::string level = MediaLevelOf(places, root);
    // A desktop mount level with nothing mounted on it is at best a leftover folder on another
    // disk, so it does not count as the drive.
    if (!level.empty() && !IsMountPoint(ReadMountTable(places.MountTable), level)) return {};
    const bool there = fs.FolderExists(root) ||
                       fs.FolderExists(FolderPartWithSep(WithoutTrailingSeps(root)));
    return there ? WithSep(root) : std::string();
  }
  if (HoldsId(fs, WithSep(root), record.id)) return WithSep(root);
  std::vector<std::string> found = FindPairedFolders(fs, places, record, root);
  return found.empty() ? std::string() : found.front();
}

// The recorded label wins; otherwise the last part of the desktop's mount level serves, so
// "/media/u/STICK" gives "STICK". Empty when neither exists, and BeforeListing then uses a general
// word for the drive.
std::string DriveCheck::DriveName(const std::string& root) const {
  if (!record_.label.empty()) return record_.label;
  const std::string level = MediaLevelOf(PlacesOf(ctx_), root);
  return level.empty() ? std::string() : level.substr(level.rfind(kSep) + 1);
}

// Logs the first line of the text, shows all of it, and hands end back so that a case can return
// the call directly. A drive that is not connected gets the information icon, other refusals the
// critical one.
std::optional<RunEnd> DriveCheck::Refuse(const std::string& text, RunEnd end) {
  AddLogLine(ctx_.Log, "  " + text.substr(0, text.find(kCr)));
  ctx_.Prompt.MessageBox(text, kAppTitle,
                         end == RunEnd::DriveNotConnected ? MsgIcon::Information : MsgIcon::Critical,
                         MsgButtons::Ok, 0);
  return end;
}

// Returns nothing when the run may go on, else how it ends. removableRoot changes only when the
// user accepts a new place.
std::optional<RunEnd> DriveCheck::BeforeListing(std::string& removableRoot) {
  FileSystem& fs = ctx_.FileSys;
  const DrivePlaces places = PlacesOf(ctx_);
  const std::string root = WithSep(removableRoot);
  record_ = ReadPairRecord(ctx_.Profile);

  PairingFacts facts;
  facts.recordedId = record_.id;
  facts.rootExists = fs.FolderExists(root);
  facts.parentExists = fs.FolderExists(FolderPartWithSep(WithoutTrailingSeps(root)));
  const std::vector<MountEntry> mounts = ReadMountTable(places.MountTable);
  const std::string level = MediaLevelOf(places, root);
  facts.bareMediaLevel = !level.empty() && !IsMountPoint(mounts, level);
  // Without a root there is no marker to read; the default MarkerRead stands in and leads to
  // Absent below.
  const MarkerRead marker = facts.rootExists ? ReadDriveMarker(fs, root) : MarkerRead();
  facts.marker = marker.state == MarkerRead::State::Present      ? MarkerAtRoot::Present
                 : marker.state == MarkerRead::State::Unreadable ? MarkerAtRoot::Unreadable
                                                                 : MarkerAtRoot::Absent;
  facts.markerId = marker.id;
  markerId_ = marker.id;
  std::vector<std::string> found;
  const bool atRoot = facts.rootExists && facts.markerId == record_.id;
  // Other mounts are searched only for a paired profile whose root lacks the right marker. An
  // unreadable marker stops the search, since it may be the very one that is wanted.
  if (!record_.id.empty() && !atRoot && facts.marker != MarkerAtRoot::Unreadable) {
    found = FindPairedFolders(fs, places, record_, root);
    facts.foundElsewhere = found.size();
    // Nothing found, but the drive's uuid may still be mounted: this tells a missing folder from a
    // missing drive. Only sources under /dev/ are block devices that can be identified.
    if (found.empty() && !record_.uuid.empty()) {
      for (const MountEntry& m : mounts)
        if (m.source.starts_with("/dev/") && IdentifyDevice(m.source).uuid == record_.uuid)
          facts.uuidMounted = true;
    }
  }
  verdict_ = DecidePairing(facts);

  const std::string name = DriveName(root);
  const std::string drive = name.empty() ? "ドライブ" : "ドライブ「" + name + "」";
  const std::string keepOut = "同期は行いません。";
  const std::string unpairHint =
      "このフォルダーと組にするなら、プロファイル（編集）の [Path] から DriveId の行を消してください。";
  switch (verdict_) {
    case Pairing::GoOn:
    case Pairing::PairAfterList:
    case Pairing::Adopt:
    case Pairing::CreateRoot:
      return std::nullopt;
    case Pairing::NotConnected:
      // Without a pairing the path itself may be wrong, so the text also says which part of it is
      // missing.
      if (record_.id.empty()) {
        return Refuse(std::string("ドライブが接続されていないか、パスが間違っているようです。") + kCr +
                          root + kCr +
                          (facts.bareMediaLevel ? level + " はドライブのマウント先ではありません。"
                                                : std::string("このフォルダーも、その親フォルダーもありません。")) +
                          kCr + "何も作成していません。ドライブを接続するか、リムーバブルのフォルダーを確かめてください。",
                      RunEnd::DriveNotConnected);
      }
      return Refuse(drive + "が接続されていません。" + kCr + root + kCr +
                        "ドライブを接続してから、もう一度同期してください。何も変更していません。",
                    RunEnd::DriveNotConnected);
    case Pairing::NotOnDrive:
      return Refuse(drive + "は接続されていますが、同期するフォルダーが見つかりません。" + kCr + root +
                        kCr + keepOut +
                        "フォルダーの名前や場所を変えたときは、リムーバブルのフォルダーを直してください。",
                    RunEnd::Refused);
    case Pairing::OtherDrive:
      return Refuse(std::string("このフォルダーは、組になっている") + drive +
                        "のものではありません（別のフォルダーのしるしがあります）。" + kCr + root + kCr +
                        keepOut + "組になっているドライブを接続してください。" + unpairHint,
                    RunEnd::Refused);
    case Pairing::Unreadable:
      return Refuse(std::string("ドライブのしるしのファイルが読めません。") + kCr + root +
                        kDriveMarkerName + kCr + keepOut +
                        "ファイルを確かめてください。新しく組にするなら、このファイルと、プロファイルの "
                        "DriveId の行を消してください。",
                    RunEnd::Refused);
    case Pairing::Cloned: {
      std::string list;
      for (const std::string& f : found) list += f + kCr;
      return Refuse(drive + "のしるしのあるフォルダーが複数あります（複製したドライブ）。" + kCr + list +
                        keepOut + "使うドライブだけを接続するか、使うフォルダーをリムーバブルに指定してください。",
                    RunEnd::Refused);
    }
    case Pairing::NoMarker:
      return Refuse(std::string("このフォルダーには、組になっている") + drive + "のしるし（" +
                        kDriveMarkerName + "）がありません。" + kCr + root + kCr + keepOut +
                        "組になっているドライブを接続してください。" + unpairHint,
                    RunEnd::Refused);
    case Pairing::Moved: {
      // Relies on the verdict Moved being given only when the search found a folder; front() on an
      // empty vector is undefined.
      const std::string& now = found.front();
      const std::string text = drive + "の同期フォルダーが別の場所で見つかりました。" + kCr + "前： " +
                               root + kCr + "今： " + now + kCr +
                               "この場所で同期しますか？（リムーバブルのフォルダーを書き換えます）";
      if (ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Question, MsgButtons::YesNo, 0) !=
          MsgResult::Yes)
        return RunEnd::Cancelled;
      // A dry run goes on at the new place but leaves the profile alone. The write comes before
      // the assignment, so when it raises, the caller's root is unchanged.
      if (!checkOnly_) ctx_.Profile.WriteProfileValue(kPathSection, kRemoveKey, now);
      removableRoot = now;
      AddLogLine(ctx_.Log, now + "  " + drive + "の新しい場所で同期します");
      return std::nullopt;
    }
  }
  // Reached only by a value that has no case above.
  return std::nullopt;
}

void DriveCheck::AfterListing(const std::string& removableRoot) {
  if (checkOnly_) return;
  // The other verdicts either ended the run or belong to a profile that is already paired.
  if (verdict_ != Pairing::PairAfterList && verdict_ != Pairing::CreateRoot &&
      verdict_ != Pairing::Adopt)
    return;
  const std::string root = WithSep(removableRoot);
  std::string id = markerId_;
  // Adopt keeps the id of the marker already in the folder; the other two verdicts need a new
  // marker with a new id.
  if (verdict_ != Pairing::Adopt) {
    id = NewDriveId();
    if (!WriteDriveMarker(ctx_.FileSys, root, id)) {
      // Another profile's run marked the folder meanwhile: that marker names it.
      const MarkerRead m = ReadDriveMarker(ctx_.FileSys, root);
      // The marker could not be written and no readable one is there either, so the pairing fails
      // with an error instead of recording an id that the folder does not hold.
      if (m.state != MarkerRead::State::Present) RaiseError(kErrPathFileAccess);
      id = m.id;
    }
    // On the drive before the profile names it: a drive pulled now must not leave a
    // profile paired with a folder that lost its marker.
    ctx_.FileSys.SyncFileSystem(root);
  }
  const DrivePlaces places = PlacesOf(ctx_);
  const std::vector<MountEntry> mounts = ReadMountTable(places.MountTable);
  const MountEntry* m = MountHolding(mounts, root);
  // When no mount is found the label stays empty, and the uuid and label are then not written.
  const DriveLabel label = m ? IdentifyDevice(m->source) : DriveLabel();
  ctx_.Profile.WriteProfileValue(kPathSection, kDriveIdKey, id);
  if (!label.uuid.empty()) ctx_.Profile.WriteProfileValue(kPathSection, kDriveUuidKey, label.uuid);
  if (!label.label.empty())
    ctx_.Profile.WriteProfileValue(kPathSection, kDriveLabelKey, label.label);
  // On the system disk the folder is found by its path alone.
  if (!MediaLevelOf(places, root).empty() || (m && m->mountPoint != kSepStr))
    ctx_.Profile.WriteProfileValue(kPathSection, kDriveFolderKey,
                                   FolderOnDrive(places, mounts, root));
}

}  // namespace tess
