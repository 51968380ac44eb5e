/*
 * Pins down how a file system's kind is recognised, from a magic number, from a mount's type,
 * options and boot sector, or from a path. The first two are fed made-up values, so no drive needs
 * to be mounted; the path test asks the real temporary folder. The kind then decides whether Unix
 * modes are kept and whether drive name rules apply.
 */
#include "platform/fs_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tree.h"

namespace tess {
namespace {

// Overwrites zeros in place, so the sector stays 512 bytes as long as the text ends within it: 8
// characters at 82 fill bytes 82 to 89.
std::string BootSector(size_t at, const std::string& text) {
  std::string s(512, '\0');
  s.replace(at, text.size(), text);
  return s;
}

TEST(FsKind, FromTheMagicNumber) {
  EXPECT_EQ(KindFromMagic(0x4d44), FsKind::Fat);
  EXPECT_EQ(KindFromMagic(0x2011BAB0), FsKind::ExFat);
  EXPECT_EQ(KindFromMagic(0x5346544e), FsKind::Ntfs);
  EXPECT_EQ(KindFromMagic(0x7366746e), FsKind::Ntfs);
  EXPECT_EQ(KindFromMagic(0xEF53), FsKind::Unix);       // ext4
  EXPECT_EQ(KindFromMagic(0x01021994), FsKind::Unix);   // tmpfs
}

TEST(FsKind, FromTheMountTableOfAFuseMount) {
  const std::string exfat = BootSector(3, "EXFAT   "), ntfs = BootSector(3, "NTFS    ");
  const std::string fat32 = BootSector(82, "FAT32   "), fat16 = BootSector(54, "FAT16   ");
  // With the same NTFS boot sector, the row with default_permissions expects NtfsWithModes and the
  // one without it Ntfs; exFAT stays ExFat despite that option.
  struct Row {
    const char *type, *options;
    std::string boot;
    FsKind kind;
  } rows[] = {
      {.type = "fuseblk", .options = "rw,user_id=0,group_id=0,default_permissions,allow_other",
       .boot = exfat, .kind = FsKind::ExFat},
      {.type = "fuseblk", .options = "rw,user_id=0,group_id=0,allow_other,blksize=4096",
       .boot = ntfs, .kind = FsKind::Ntfs},
      {.type = "fuseblk", .options = "rw,user_id=0,group_id=0,default_permissions,allow_other",
       .boot = ntfs, .kind = FsKind::NtfsWithModes},
      {.type = "fuseblk", .options = "rw", .boot = fat32, .kind = FsKind::Fat},
      {.type = "fuseblk", .options = "rw", .boot = fat16, .kind = FsKind::Fat},
      // An unreadable device: the strictest rules.
      {.type = "fuseblk", .options = "rw", .boot = "", .kind = FsKind::Fat},
      {.type = "fuse.fusefat", .options = "rw,user_id=0,group_id=0", .boot = "",
       .kind = FsKind::FuseFat},
      {.type = "fuse.exfat", .options = "rw", .boot = "", .kind = FsKind::ExFat},
      {.type = "fuse.ntfs-3g", .options = "rw", .boot = "", .kind = FsKind::Ntfs},
      {.type = "fuse.sshfs", .options = "rw,user_id=0,group_id=0", .boot = "",
       .kind = FsKind::Unix},
      {.type = "fuse.gvfsd-fuse", .options = "rw", .boot = "", .kind = FsKind::Unix},
      {.type = "ext4", .options = "rw", .boot = "", .kind = FsKind::Unix},
  };
  for (const Row& r : rows) {
    // A failed EXPECT_EQ doesn't end the loop, so the trace tells which row it came from.
    SCOPED_TRACE(std::string(r.type) + " " + r.options);
    EXPECT_EQ(KindFromMount(r.type, "/dev/sdb1", r.options, r.boot), r.kind);
  }
}

TEST(FsKind, OfAPathAndOfOneThatIsNotThereYet) {
  test::TempDir dir;
  // The test machines' temporary folders keep modes (ext4, tmpfs, overlay).
  EXPECT_EQ(FsKindOfPath(dir.Path()), FsKind::Unix);
  // Nothing creates these folders; the answer must match that of the existing folder above them.
  EXPECT_EQ(FsKindOfPath(dir / "not/yet/made/"), FsKind::Unix);
  // NtfsWithModes answers yes to both questions: keeping modes doesn't lift the drive's name
  // rules.
  EXPECT_TRUE(KeepsUnixModes(FsKind::NtfsWithModes));
  EXPECT_FALSE(KeepsUnixModes(FsKind::ExFat));
  EXPECT_TRUE(HasDriveNameRules(FsKind::NtfsWithModes));
}

}  // namespace
}  // namespace tess
