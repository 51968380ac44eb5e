#pragma once
// What goes into a copy: the bytes (holes kept as holes), the permission bits and the
// times, each as the target's file system allows. Internal to src/platform.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>

#include "platform/fs_kind.h"

namespace tess::posix {

// How the bytes of one copy went.
struct ContentCopied {
  bool rangeRefused = false;  // copy_file_range was tried and refused: read and write did it
};

// Copies the content of in (size bytes in blocks 512-byte blocks) to the empty file out,
// keeping holes as holes; through copy_file_range when tryRange, else by read and write.
// A source that ends early leaves out short, which the caller's change check sees.
// Raises the mapped error.
ContentCopied CopyContent(int in, int out, off_t size, blkcnt_t blocks, bool tryRange);

// An attribute call that the file system refuses for want of support, not for want of
// permission.
bool RefusedForWantOfSupport(int err, FsKind kind);

// Gives a new copy (fd, on a file system of kind to) its permission bits. source is the
// fstat of the source and sourceKind the kind of its file system, asked only when the
// target keeps modes; replaced is the file the copy replaces (null for a new file).
// Raises the mapped error of a refusal that is not for want of support.
void GiveCopyMode(int fd, const struct stat& source, const std::function<FsKind()>& sourceKind,
                  FsKind to, const struct stat* replaced);

// The bits that a new copy of source, onto a file system that keeps modes from one that
// keeps them too, can be made with so that GiveCopyMode has nothing left to do: the
// source's, where the umask leaves every one of them; else none (the copy is then made
// 0600 and given its bits once written).
std::optional<mode_t> BitsToMakeWith(const struct stat& source);

// Sets the bits; a refusal for want of support is no failure. Raises the mapped error.
void SetMode(int fd, mode_t bits, FsKind kind);

// Gives a file rewritten in place the bits of the file it replaces.
void CarryPermissions(int fd, mode_t oldMode);

// The source's access and last-write times as the target's file system can hold them.
void TimesForTarget(const struct stat& source, FsKind to, struct timespec times[2]);


}  // namespace tess::posix
