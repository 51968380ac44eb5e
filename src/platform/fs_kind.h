#pragma once
// What kind of file system holds a path, as far as a copy and a name care: whether it
// keeps Unix permission bits, and whether it has the name rules of the drives people
// carry between machines (FAT, exFAT, NTFS). Found from statfs and the mount table,
// never from the bits a file shows (exFAT shows 0777 for every file).

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tess {

enum class FsKind {
  Unix,   // keeps modes, takes any name but "/" and NUL (ext4, xfs, btrfs, tmpfs, sshfs...)
  Fat,    // FAT12/16/32 (vfat, msdos)
  FuseFat,  // FAT through fusefat, which stores names in ASCII only
  ExFat,  // exFAT (kernel or exfat-fuse)
  Ntfs,   // NTFS without Unix permissions (ntfs3, ntfs-3g without "permissions")
  NtfsWithModes,  // ntfs-3g mounted with "permissions" or a user mapping: keeps modes
};

// True for file systems that store Unix permission bits.
inline bool KeepsUnixModes(FsKind k) { return k == FsKind::Unix || k == FsKind::NtfsWithModes; }
// FAT and exFAT: no modes, case-insensitive names, a read-only attribute at most.
inline bool IsFatLike(FsKind k) {
  return k == FsKind::Fat || k == FsKind::FuseFat || k == FsKind::ExFat;
}
// The name rules of a drive that Windows must read too: FAT, exFAT and NTFS.
inline bool HasDriveNameRules(FsKind k) { return k != FsKind::Unix; }

// The kind of the file system that holds path; a path that does not exist (yet) is
// looked up at its nearest existing ancestor. Unix when nothing can be found out.
// Never raises.
FsKind FsKindOfPath(const std::string& path) noexcept;
// The same for an open file or folder; with st, the fstat of fd already made.
FsKind FsKindOfFd(int fd);
FsKind FsKindOfFd(int fd, const struct stat& st);

// The rules behind the two look-ups, for tests. fsMagic is statfs's f_type; fsType,
// source and superOptions are the mount table's fields of the mount (fstype such as
// "fuseblk" or "fuse.fusefat", the mount source, the super options);
// bootSector is the start of the source device (at least 90 bytes) or empty when it
// could not be read.
FsKind KindFromMagic(long fsMagic);
FsKind KindFromMount(std::string_view fsType, std::string_view source,
                     std::string_view superOptions, std::string_view bootSector);

}  // namespace tess
