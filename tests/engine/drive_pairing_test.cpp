// The drive known by its marker: the pairing verdict as a table, then whole runs over a
// desktop mount folder whose drives are folders listed in a mount table of the test's
// own, so that drives come, go and move without mounting anything.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/drive_check.h"
#include "engine/drive_pairing.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/drive_marker.h"
#include "platform/mounts.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::MakeDirs;
using test::ReadFile;
using test::Snapshot;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

// Used both as a file time and, through WriteProfile, as the stamp of a.txt, so an a.txt written
// with kT looks unchanged since its last sync.
constexpr int64_t kT = 1767225601;

// The verdict is checked as a plain function of the facts, with no file system behind it. The rows
// also fix which fact wins when several hold: an unreadable marker beats a folder found elsewhere,
// one folder found elsewhere beats a wrong or absent marker at the path, and a bare media level
// gives NotConnected even when the root exists.
TEST(DecidePairing, EveryCaseHasItsVerdict) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string other = "fedcba9876543210fedcba9876543210";
  struct Row {
    const char* name;
    // A row sets just the facts that matter to it; the fields it leaves out keep the defaults of
    // PairingFacts. A changed default there would change the meaning of these rows without
    // touching them.
    PairingFacts facts;
    Pairing verdict;
  } rows[] = {
      {"UnpairedFolderWithoutMarker", {.rootExists = true, .parentExists = true},
       Pairing::PairAfterList},
      {"UnpairedFolderWithMarker",
       {.rootExists = true, .parentExists = true, .marker = MarkerAtRoot::Present, .markerId = other},
       Pairing::Adopt},
      {"UnpairedUnreadableMarker",
       {.rootExists = true, .parentExists = true, .marker = MarkerAtRoot::Unreadable},
       Pairing::Unreadable},
      {"UnpairedNewFolderOnADriveThatIsThere", {.parentExists = true}, Pairing::CreateRoot},
      {"UnpairedRootAndParentMissing", {}, Pairing::NotConnected},
      {"UnpairedUnderABareMountLevel", {.parentExists = true, .bareMediaLevel = true},
       Pairing::NotConnected},
      {"UnpairedFolderOnTheSystemDiskUnderABareLevel",
       {.rootExists = true, .parentExists = true, .bareMediaLevel = true}, Pairing::NotConnected},
      {"PairedAtItsPlace",
       {.recordedId = id, .rootExists = true, .marker = MarkerAtRoot::Present, .markerId = id},
       Pairing::GoOn},
      {"PairedOtherMarkerAtThePath",
       {.recordedId = id, .rootExists = true, .marker = MarkerAtRoot::Present, .markerId = other},
       Pairing::OtherDrive},
      {"PairedOtherMarkerAndFoundElsewhere",
       {.recordedId = id, .rootExists = true, .marker = MarkerAtRoot::Present, .markerId = other,
        .foundElsewhere = 1},
       Pairing::Moved},
      {"PairedUnreadableMarkerAndFoundElsewhere",
       {.recordedId = id, .rootExists = true, .marker = MarkerAtRoot::Unreadable,
        .foundElsewhere = 1},
       Pairing::Unreadable},
      {"PairedUnreadableMarker",
       {.recordedId = id, .rootExists = true, .marker = MarkerAtRoot::Unreadable},
       Pairing::Unreadable},
      {"PairedMissingFoundOnce", {.recordedId = id, .foundElsewhere = 1}, Pairing::Moved},
      {"PairedWithoutMarkerFoundOnce",
       {.recordedId = id, .rootExists = true, .parentExists = true, .foundElsewhere = 1},
       Pairing::Moved},
      {"PairedFoundTwice", {.recordedId = id, .foundElsewhere = 2}, Pairing::Cloned},
      {"PairedFolderWithoutMarker", {.recordedId = id, .rootExists = true, .parentExists = true},
       Pairing::NoMarker},
      {"PairedFolderOnABareLevel",
       {.recordedId = id, .rootExists = true, .parentExists = true, .bareMediaLevel = true},
       Pairing::NotConnected},
      {"PairedMissingWithItsParent", {.recordedId = id, .parentExists = true},
       Pairing::NotConnected},
      {"PairedMissingDriveMountedElsewhere", {.recordedId = id, .uuidMounted = true},
       Pairing::NotOnDrive},
  };
  for (const Row& r : rows) {
    // EXPECT_EQ lets the loop go on after a failure, so the row's name in the trace is what tells
    // the failing rows apart.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecidePairing(r.facts), r.verdict);
  }
}

TEST(MountTable, ReadsPointsWithEscapesAndFindsTheHolder) {
  TempDir dir;
  // The table has the layout of mountinfo on Linux. The doubled backslash puts the four characters
  // \040 in the file, the escape for a space. The first two lines carry an optional field before
  // the lone dash and the third has none, so type and source have to be found from the dash, not
  // by counting columns from the left.
  WriteFile(dir.Path(), "mountinfo",
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "40 22 8:17 / /media/u/MY\\040STICK rw,nosuid master:3 - vfat /dev/sdb1 rw\n"
            "41 22 0:50 / /media/u/B rw - fuseblk /dev/loop3 rw,user_id=0\n"
            "garbage line\n");
  const std::vector<MountEntry> m = ReadMountTable(dir.Path() + "/mountinfo");
  // Four lines give three entries: the garbage line is dropped without spooling the ones before
  // it.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].mountPoint, "/media/u/MY STICK");
  EXPECT_EQ(m[1].fsType, "vfat");
  EXPECT_EQ(m[1].source, "/dev/sdb1");
  EXPECT_EQ(MountHolding(m, "/media/u/MY STICK/work/")->source, "/dev/sdb1");
  // "/media/u/MY STICKS" begins with the text "/media/u/MY STICK", yet it is a different folder. A
  // match has to end at a slash, so the holder falls back to the root mount.
  EXPECT_EQ(MountHolding(m, "/media/u/MY STICKS/work/")->mountPoint, "/");
  EXPECT_TRUE(IsMountPoint(m, "/media/u/B/"));
  // Being the parent of mount points does not make a folder one.
  EXPECT_FALSE(IsMountPoint(m, "/media/u"));
  // A table that cannot be read gives an empty list, the same as one without entries.
  EXPECT_TRUE(ReadMountTable(dir.Path() + "/none").empty());

  DrivePlaces places;
  // The media level is the folder directly below one of these, without a trailing slash, however
  // deep the path goes. The media folder itself has no such level, and /media/uu merely shares
  // leading text with /media/u, so both give an empty string.
  places.MediaFolders = {"/media/u", "/run/media/u"};
  EXPECT_EQ(MediaLevelOf(places, "/media/u/USBB/work/"), "/media/u/USBB");
  EXPECT_EQ(MediaLevelOf(places, "/run/media/u/X/"), "/run/media/u/X");
  EXPECT_EQ(MediaLevelOf(places, "/media/u/"), "");
  EXPECT_EQ(MediaLevelOf(places, "/media/uu/X/"), "");
}

TEST(DriveMarkerFile, ReadsWhatIsThereAndNeverWritesOverIt) {
  TempDir dir;
  FileSystem& fs = test::RealFileSystem();
  const std::string folder = dir.Path() + "/";
  // Absent and Unreadable have to stay apart: in the verdict table an unpaired folder without a
  // marker may be paired, while an unreadable one stops the run.
  EXPECT_EQ(ReadDriveMarker(fs, folder).state, MarkerRead::State::Absent);
  const std::string id = NewDriveId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(NewDriveId(), id);
  ASSERT_TRUE(WriteDriveMarker(fs, folder, id));
  // The second write must fail and leave the first marker alone; the read below still finds the
  // first id.
  EXPECT_FALSE(WriteDriveMarker(fs, folder, NewDriveId()));
  MarkerRead m = ReadDriveMarker(fs, folder);
  EXPECT_EQ(m.state, MarkerRead::State::Present);
  EXPECT_EQ(m.id, id);
  // Saved by an editor with CR LF: still the same id.
  WriteFile(dir.Path(), kDriveMarkerName, "# kept\r\nid=" + id + "\r\n");
  EXPECT_EQ(ReadDriveMarker(fs, folder).id, id);
  // An empty file, an id that is too short, and 32 hex digits in capitals are all refused, so an
  // id counts only in the lower-case form. Unreadable keeps such a file from being taken for a
  // missing marker.
  for (const char* bad : {"", "id=xyz\n", "id=0123456789ABCDEF0123456789ABCDEF\n"}) {
    WriteFile(dir.Path(), kDriveMarkerName, bad);
    EXPECT_EQ(ReadDriveMarker(fs, folder).state, MarkerRead::State::Unreadable) << bad;
  }
  test::RemoveTree(dir.Path() + "/" + kDriveMarkerName);
  // A folder bearing the marker's name occupies the place, so it reads as Unreadable and not as
  // Absent.
  MakeDirs(dir.Path() + "/" + kDriveMarkerName);
  EXPECT_EQ(ReadDriveMarker(fs, folder).state, MarkerRead::State::Unreadable);
  // A link in its place, even to a good marker, is no marker, and nothing is written
  // through it.
  test::RemoveTree(dir.Path() + "/" + kDriveMarkerName);
  TempDir elsewhere;
  WriteFile(elsewhere.Path(), "m", "id=" + id + "\n");
  // The link leads to a marker with a valid id, so a reader that followed it would report Present,
  // and a writer that followed it could change the file in the other folder.
  ASSERT_EQ(symlink((elsewhere.Path() + "/m").c_str(), (folder + kDriveMarkerName).c_str()), 0);
  EXPECT_EQ(ReadDriveMarker(fs, folder).state, MarkerRead::State::Unreadable);
  EXPECT_FALSE(WriteDriveMarker(fs, folder, NewDriveId()));
  EXPECT_EQ(ReadFile(elsewhere.Path() + "/m"), "id=" + id + "\n");
}

// Drives are folders of media/user listed in the test's mount table.
class DrivePairingRun : public ::testing::Test {
 protected:
  // The id that Paired records in the profile; kOtherId is equally well formed but differs, so a
  // marker holding it is readable and yet belongs to another drive.
  static constexpr const char* kId = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kOtherId = "fedcba9876543210fedcba9876543210";

  DrivePairingRun() {
    // The engine gets its mount table and media folders through this pointer in the context
    // instead of from the machine, so real drives cannot affect the tests. The closing SetMounts
    // call makes the table exist with the system disk alone.
    places_.MountTable = base_.Path() + "/mountinfo";
    places_.MediaFolders = {Media()};
    f_.ctx.DriveSettings = &places_;
    MakeDirs(Media());
    SetMounts({});
  }

  std::string Media() const { return base_.Path() + "/media/user"; }
  std::string Drive(const std::string& name) const { return Media() + "/" + name; }
  std::string L() const { return local_.Path() + "/"; }

  // The mount table: the system disk and these drives (each made a folder).
  void SetMounts(const std::vector<std::string>& names) {
    // The system disk is listed on each call, so a folder below media that is not named here is
    // held by the root mount, as a plain folder on the system disk would be.
    std::string table = "22 1 8:1 / / rw - ext4 /dev/root rw\n";
    int n = 40;
    for (const std::string& name : names) {
      // Folders are made but not removed here: a name left out of a later call loses its line in
      // the table while its folder stays on disk.
      MakeDirs(Drive(name));
      table += std::to_string(n++) + " 22 8:17 / " + Drive(name) + " rw - vfat test-drive rw\n";
    }
    // The file is rewritten whole, so a call replaces the earlier set of drives instead of adding
    // to it.
    WriteFile(base_.Path(), "mountinfo", table);
  }
  void Mark(const std::string& folder, const std::string& id) {
    // Written directly and not through WriteDriveMarker, which makes up no id and refuses an
    // existing marker; the tests need fixed ids.
    WriteFile(folder, kDriveMarkerName, "id=" + id + "\n");
  }
  void WriteProfile(const std::string& removable, const std::string& pathLines) {
    // pathLines lands inside the [Path] section, so it must be empty or end with a line break, or
    // the next section header would be joined to its last line.
    WriteFile(f_.programDir.Path(), f_.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + removable + "\r\n" + pathLines +
                  "[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n");
  }
  void Paired(const std::string& removable) {
    // DriveFolder is the path below the mount point. When the drive turns up as STICK1, the folder
    // to look for is therefore STICK1/work/.
    WriteProfile(removable, std::string("DriveId=") + kId + "\r\nDriveLabel=STICK\r\nDriveFolder=work/\r\n");
  }
  RunEnd Run(const std::string& removable, bool checkOnly = false) {
    return test::Sync(f_, L(), removable, checkOnly);
  }
  std::string Value(const char* key) {
    return f_.profile.ReadProfileValue(kPathSection, key, "(none)");
  }

  TempDir base_, local_;
  test::EngineFixture f_;
  DrivePlaces places_;
};

TEST_F(DrivePairingRun, TheFolderFoundAtANewMountPointIsUsedAfterYes) {
  const std::string old = Drive("STICK") + "/work/";
  // The table lists STICK1 alone and the STICK folder is never made, so the recorded path is
  // missing and the marker is found in one other place: the Moved verdict.
  SetMounts({"STICK1"});
  const std::string now = Drive("STICK1") + "/work/";
  MakeDirs(now);
  Mark(now, kId);
  // Neither file has a stamp, so each is new on its side. One copy each way shows that the whole
  // run used the new folder and not just the question.
  WriteFile(now, "c.txt", "R", kT);
  WriteFile(local_.Path(), "b.txt", "L", kT);
  Paired(old);
  f_.prompt.Answer(MsgResult::Yes);
  EXPECT_EQ(Run(old), RunEnd::Completed);
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_EQ(f_.prompt.calls[0].text, "ドライブ「STICK」の同期フォルダーが別の場所で見つかりました。\r前： " +
                                         old + "\r今： " + now +
                                         "\rこの場所で同期しますか？（リムーバブルのフォルダーを書き換えます）");
  EXPECT_EQ(Value(kRemoveKey), now);
  EXPECT_EQ(ReadFile(now + "b.txt"), "L");
  EXPECT_EQ(ReadFile(local_.Path() + "/c.txt"), "R");
  // Syncing at the new place must not bring the old mount folder into being.
  EXPECT_FALSE(f_.fs.FolderExists(Drive("STICK")));
}

TEST_F(DrivePairingRun, NoAtTheNewPlaceOrACheckOnlyRunKeepsTheProfile) {
  const std::string old = Drive("STICK") + "/work/";
  SetMounts({"STICK1"});
  const std::string now = Drive("STICK1") + "/work/";
  MakeDirs(now);
  Mark(now, kId);
  WriteFile(local_.Path(), "b.txt", "L", kT);
  Paired(old);
  f_.prompt.Answer(MsgResult::No);
  // The question comes before any copying, so No ends the run with b.txt still on the local side
  // alone.
  EXPECT_EQ(Run(old), RunEnd::Cancelled);
  // The marker written above is in this folder, yet the snapshot is empty: Snapshot leaves the
  // marker out.
  EXPECT_EQ(Snapshot(now), "");
  EXPECT_EQ(Value(kRemoveKey), old);

  f_.prompt.Answer(MsgResult::Yes);
  // A check-only run asks too and then lists what it would copy to the new place, but it neither
  // copies nor stores that place in the profile.
  EXPECT_EQ(Run(old, true), RunEnd::Completed);
  EXPECT_NE(f_.log.Text().find("b.txt  リムーバブルへコピー"), std::string::npos) << f_.log.Text();
  EXPECT_EQ(Snapshot(now), "");
  EXPECT_EQ(Value(kRemoveKey), old);
}

// Nothing is written on either side, and nothing is made where the drive would be.
TEST_F(DrivePairingRun, ADriveThatIsNotThereIsSaidToBeMissing) {
  const std::string root = Drive("STICK") + "/work/";
  // a.txt has a stamp and is missing on the drive side, which could pass for a deletion there;
  // b.txt has no stamp and would be a new file to copy. If the absent drive were taken for an
  // empty one, a.txt would be at risk here.
  WriteFile(local_.Path(), "a.txt", "L", kT);
  WriteFile(local_.Path(), "b.txt", "L", kT);
  Paired(root);
  // The whole file is compared later, so a changed stamp or pairing line would show as well as a
  // changed path.
  const std::string profileBefore = ReadFile(f_.ProfilePath());
  EXPECT_EQ(Run(root), RunEnd::DriveNotConnected);
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_EQ(f_.prompt.calls[0].text, "ドライブ「STICK」が接続されていません。\r" + root +
                                         "\rドライブを接続してから、もう一度同期してください。何も変更していません。");
  EXPECT_EQ(f_.prompt.calls[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(Snapshot(Media()), "");
  EXPECT_EQ(Snapshot(local_.Path()), "a.txt=L\nb.txt=L\n");
  EXPECT_EQ(ReadFile(f_.ProfilePath()), profileBefore);
}

TEST_F(DrivePairingRun, ProblemsAtThePathAreRefusedAndNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> mounts;
    std::vector<std::pair<std::string, std::string>> markers;  // folder below media, content
    RunEnd end;
    const char* textStart;
  } cases[] = {
      {"AnotherFoldersMarker", {"STICK"}, {{"STICK/work", std::string("id=") + kOtherId}},
       RunEnd::Refused, "このフォルダーは、組になっているドライブ「STICK」のものではありません"},
      {"AMarkerThatDoesNotRead", {"STICK"}, {{"STICK/work", "id=garbage"}}, RunEnd::Refused,
       "ドライブのしるしのファイルが読めません。"},
      {"NoMarker", {"STICK"}, {{"STICK/work", ""}}, RunEnd::Refused,
       "このフォルダーには、組になっているドライブ「STICK」のしるし（.tessarine.drive）がありません。"},
      {"AClonedStick", {"A", "B"},
       {{"A/work", std::string("id=") + kId}, {"B/work", std::string("id=") + kId}}, RunEnd::Refused,
       "ドライブ「STICK」のしるしのあるフォルダーが複数あります（複製したドライブ）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so drives and markers of the case before are cleared away; a
    // leftover marker with the paired id would be found elsewhere and change the verdict.
    test::RemoveTree(Media());
    MakeDirs(Media());
    SetMounts(c.mounts);
    for (const auto& [folder, content] : c.markers) {
      MakeDirs(Media() + "/" + folder);
      // Empty content stands for a folder that exists without a marker.
      if (!content.empty()) WriteFile(Media() + "/" + folder, kDriveMarkerName, content + "\n");
    }
    const std::string root = Drive("STICK") + "/work/";
    // The cloned case has no STICK drive, just A and B. Its root must stay missing, so no file is
    // put there.
    if (c.mounts.size() == 1) WriteFile(root, "keep.txt", "R", kT);
    WriteFile(local_.Path(), "b.txt", "L", kT);
    Paired(root);
    // Taken after the whole setup and right before the run, so a difference afterwards can come
    // from the run alone.
    const std::string before = Snapshot(Media()) + Snapshot(local_.Path());
    f_.prompt.calls.clear();
    EXPECT_EQ(Run(root), c.end);
    ASSERT_EQ(f_.prompt.calls.size(), 1u);
    EXPECT_TRUE(f_.prompt.calls[0].text.starts_with(c.textStart)) << f_.prompt.calls[0].text;
    EXPECT_EQ(Snapshot(Media()) + Snapshot(local_.Path()), before);
    if (std::string(c.name) == "AClonedStick") {
      // Both copies have to be named in full, so the user can tell which drives carry the same
      // marker.
      EXPECT_NE(f_.prompt.calls[0].text.find(Drive("A") + "/work/\r"), std::string::npos);
      EXPECT_NE(f_.prompt.calls[0].text.find(Drive("B") + "/work/\r"), std::string::npos);
    }
  }
}

// USBB for USB: the folder at the mount level is missing, or is a plain folder of the
// system disk. A new profile must not copy every file there.
TEST_F(DrivePairingRun, AMistypedDriveNameMakesAndCopiesNothing) {
  SetMounts({"USB"});
  WriteFile(local_.Path(), "a.txt", "L", kT);
  // First nothing exists at USBB, so root and parent are both missing; then USBB exists without a
  // line in the mount table, so the parent is there but on a bare media level. The verdict table
  // gives NotConnected for both, by different facts.
  for (bool plainFolderThere : {false, true}) {
    SCOPED_TRACE(plainFolderThere);
    if (plainFolderThere) MakeDirs(Drive("USBB"));
    const std::string root = Drive("USBB") + "/work/";
    // This profile has no pairing lines, so no recorded id can give the mistake away; the mount
    // table has to.
    WriteFile(f_.programDir.Path(), f_.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + root + "\r\n");
    const std::string before = Snapshot(Media());
    f_.prompt.calls.clear();
    EXPECT_EQ(Run(root), RunEnd::DriveNotConnected);
    ASSERT_EQ(f_.prompt.calls.size(), 1u);
    EXPECT_EQ(f_.prompt.calls[0].text,
              "ドライブが接続されていないか、パスが間違っているようです。\r" + root + "\r" + Drive("USBB") +
                  " はドライブのマウント先ではありません。\r何も作成していません。ドライブを接続するか、リムーバブルのフォルダーを確かめてください。");
    EXPECT_EQ(Snapshot(Media()), before);
    // A refused folder must not be paired either, or the wrong path would count as the known drive
    // on later runs.
    EXPECT_EQ(Value(kDriveIdKey), "(none)");
  }
}

// The first run marks the folder and records it; a second profile pointed at the same
// folder (another machine's) adopts its id, and both go on working.
TEST_F(DrivePairingRun, TheFirstRunPairsAndAnotherProfileAdoptsTheId) {
  SetMounts({"STICK"});
  const std::string root = Drive("STICK") + "/work/";
  MakeDirs(root);
  WriteFile(local_.Path(), "a.txt", "L", kT);
  // Without pairing lines or stamps, this run has to copy a.txt, write the marker and record its
  // id in the profile.
  WriteFile(f_.programDir.Path(), f_.profileName + ".ini",
            "[Path]\r\nLocal=" + L() + "\r\nRemove=" + root + "\r\n");
  EXPECT_EQ(Run(root), RunEnd::Completed);
  const MarkerRead marker = ReadDriveMarker(f_.fs, root);
  ASSERT_EQ(marker.state, MarkerRead::State::Present);
  EXPECT_EQ(Value(kDriveIdKey), marker.id);
  EXPECT_EQ(Value(kDriveFolderKey), "work/");
  EXPECT_EQ(Snapshot(root), "a.txt=L\n");  // the marker is never listed, so never synced

  const std::string first = f_.profileName;
  // The same fixture now works from other.ini, as a second machine would. That profile has a stamp
  // for a.txt but no drive id, so it meets a marker it does not know.
  f_.profileName = "other";
  WriteFile(f_.programDir.Path(), "other.ini",
            "[Path]\r\nLocal=" + L() + "\r\nRemove=" + root + "\r\n[Tessarine]\r\na.txt=" +
                StampAt(kT) + "\r\n");
  EXPECT_EQ(Run(root), RunEnd::Completed);
  // Adopting copies the id from the drive into the profile. A fresh id on the drive instead would
  // break the pairing of the first profile, which the third run below checks.
  EXPECT_EQ(Value(kDriveIdKey), marker.id);
  EXPECT_EQ(ReadDriveMarker(f_.fs, root).id, marker.id);
  f_.profileName = first;
  EXPECT_EQ(Run(root), RunEnd::Completed);
  // Across all three runs, neither pairing nor adopting asks anything.
  EXPECT_TRUE(f_.prompt.calls.empty());
}

TEST_F(DrivePairingRun, WherePairedDriveIsFollowsTheMountTable) {
  const std::string old = Drive("STICK") + "/work/";
  PairRecord record{.id = kId, .uuid = "", .label = "STICK", .folder = "work/"};
  // With no drive in the table there is nowhere to look, and the answer is an empty string.
  EXPECT_EQ(WherePairedDriveIs(f_.fs, places_, record, old), "");
  SetMounts({"STICK2"});
  MakeDirs(Drive("STICK2") + "/work");
  Mark(Drive("STICK2") + "/work/", kId);
  EXPECT_EQ(WherePairedDriveIs(f_.fs, places_, record, old), Drive("STICK2") + "/work/");
  // Without a pairing: the drive's mount level must be mounted.
  record.id.clear();
  // Without an id the marker on STICK2 counts for nothing: the path asked about is under STICK,
  // which is not mounted.
  EXPECT_EQ(WherePairedDriveIs(f_.fs, places_, record, old), "");
  // The folder "new" does not exist yet. A mounted level above it is enough, and the path comes
  // back as given.
  EXPECT_EQ(WherePairedDriveIs(f_.fs, places_, record, Drive("STICK2") + "/new/"),
            Drive("STICK2") + "/new/");
}

// The marker goes on the drive whole or not at all, before the profile names it.
class MarkerWriteFaults : public ::testing::Test, protected test::TwoTrees {};

TEST_F(MarkerWriteFaults, AFailedMarkerLeavesNoFileAndNoPairing) {
  // The marker is made under a temporary name and then renamed without replacing, so a failure is
  // tried at both steps.
  for (test::FsOp op : {test::FsOp::CreateNewFile, test::FsOp::RenameNoReplace}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Writes the profile anew, so the id recorded at the end of the pass before does not carry
    // over.
    UnpairedProfile("");
    WriteFile(localDir.Path(), "a.txt", "L", kT);
    fs.Clear();
    fs.FailAt(op, 0, EIO);
    EXPECT_EQ(Sync(), RunEnd::Failed);
    // a.txt is missing too: the copy does not go ahead when the marker could not be written.
    EXPECT_EQ(test::Snapshot(removableDir.Path()), "");  // no temporary file either
    struct stat st;
    // Snapshot does not show the marker, so its absence needs a look of its own.
    EXPECT_NE(lstat((R() + kDriveMarkerName).c_str(), &st), 0);
    EXPECT_EQ(f.profile.ReadProfileValue(kPathSection, kDriveIdKey, "(none)"), "(none)");
    fs.Clear();
    // The failed run leaves nothing that hinders the next one, which pairs as if it were the
    // first.
    EXPECT_EQ(Sync(), RunEnd::Completed);
    EXPECT_EQ(f.profile.ReadProfileValue(kPathSection, kDriveIdKey, "(none)"),
              ReadDriveMarker(f.fs, R()).id);
    // A marker left here would be adopted in the next pass, and the faulty write would never be
    // reached.
    test::RemoveTree(R() + kDriveMarkerName);
    test::RemoveTree(R() + "a.txt");
  }
}

}  // namespace
}  // namespace tess
