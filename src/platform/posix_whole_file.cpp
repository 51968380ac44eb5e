#include "platform/posix_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/change_watch.h"
#include "platform/error.h"
#include "platform/posix_pieces.h"

namespace tess::posix {

namespace {

// Writes data at offset of the open file (before: its state) in one write call. A write
// that stops part-way (a full disk) must not leave half a line behind: the bytes it
// covers and the old size are put back when it fails. Raises the mapped error.
void WriteWholeOrRestore(int fd, const struct stat& before, uint64_t offset,
                         std::string_view data) {
  const off_t at = static_cast<off_t>(offset);
  std::string old;
  if (at < before.st_size) {
    old.resize(std::min<size_t>(data.size(), static_cast<size_t>(before.st_size - at)));
    ssize_t n = pread(fd, old.data(), old.size(), at);
    if (n < 0) RaiseErrno(errno);
    old.resize(static_cast<size_t>(n));
  }
  try {
    WriteAllAt(fd, data.data(), data.size(), at);
  } catch (const ErrorValue&) {
    if (!old.empty()) (void)pwrite(fd, old.data(), old.size(), at);
    if (at + static_cast<off_t>(data.size()) > before.st_size) (void)ftruncate(fd, before.st_size);
    throw;
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat before;
  if (fstat(fd.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  // The identity is taken before reading: if a writer changes the file meanwhile,
  // the next identity check differs and the caller reads again.
  std::string data;
  data.reserve(static_cast<size_t>(before.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  content = std::move(data);
  if (id) *id = IdentityOf(before);
  return true;
}

bool ReadFileInPieces(const std::string& path, size_t pieceBytes,
                      const std::function<void(std::string_view)>& piece, FileIdentity& id,
                      bool& steady) {
  steady = false;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat before;
  if (fstat(fd.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  id = IdentityOf(before);
  // No larger than the file: a small file costs a small buffer.
  const size_t most = std::max<size_t>(pieceBytes, 1);
  std::string buf(std::clamp<size_t>(static_cast<size_t>(before.st_size) + 1, 1, most), '\0');
  for (;;) {
    ssize_t n = read(fd.Get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    piece(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  // Both the open file and the one the path names now: a write in place changes the
  // first, a save by rename the second.
  struct stat after, named;
  steady = fstat(fd.Get(), &after) == 0 && IdentityOf(after) == id &&
           stat(path.c_str(), &named) == 0 && IdentityOf(named) == id;
  return true;
}

void ReplaceFileAtomically(const std::string& path, std::string_view content, FileIdentity* newId) {
  ReplaceInPieces(path, [&](const auto& put) { put(content); }, newId);
}

void WriteAt(const std::string& path, uint64_t offset, std::string_view data, FileIdentity* newId) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) RaiseErrno(errno, errno == ENOENT);
  struct stat before;
  if (fstat(fd.Get(), &before) != 0) RaiseErrno(errno);
  WriteWholeOrRestore(fd.Get(), before, offset, data);
  // The identity after the write only for a caller that asks (a run's records ask none).
  struct stat st;
  if (newId && fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
  if (int err = fd.CloseChecked()) RaiseErrno(err);
  if (newId) *newId = IdentityOf(st);
}

bool GuardedWriter::Write(const std::string& path, const FileIdentity& expected, uint64_t offset,
                          std::string_view data, FileIdentity* newId, StrayWrite* stray) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The file that the path names now must be the one the offsets were computed for.
  struct stat before;
  if (stat(path.c_str(), &before) != 0) {
    if (errno == ENOENT) return false;  // gone since it was read: read afresh
    RaiseErrno(errno);
  }
  if (IdentityOf(before) != expected) return false;
  if (!held_ || heldPath_ != path || heldDevice_ != before.st_dev || heldInode_ != before.st_ino) {
    held_.Reset();
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return false;
      RaiseErrno(errno);
    }
    // The identity of the file this descriptor holds, not of whatever the path named a
    // moment ago.
    if (fstat(fd.Get(), &before) != 0) RaiseErrno(errno);
    if (IdentityOf(before) != expected) return false;
    struct statfs sfs;
    heldLocal_ = fstatfs(fd.Get(), &sfs) == 0 &&
                 ChangeWatch::WatchesFsMagic(static_cast<long>(sfs.f_type));
    held_ = std::move(fd);
    heldPath_ = path;
    heldDevice_ = before.st_dev;
    heldInode_ = before.st_ino;
  }
  const bool atEnd = offset == static_cast<uint64_t>(before.st_size);
  try {
    if (!atEnd || !AppendAll(held_.Get(), data)) {
      WriteWholeOrRestore(held_.Get(), before, offset, data);
    }
  } catch (...) {
    // A descriptor a write failed on (perhaps left appending) is not kept for the next.
    held_.Reset();
    throw;
  }
  struct stat st;
  if (fstat(held_.Get(), &st) != 0) {
    const int err = errno;
    held_.Reset();
    RaiseErrno(err);
  }
  // Another writer of the same file (an editor saving in place: cut to nothing, then
  // written anew) changes the size from what this write alone gives. The bytes may
  // then sit in the middle of its text or past its end; the caller repairs the file.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size != std::max<uint64_t>(before.st_size, offset + data.size())) {
    if (stray) {
      stray->happened = true;
      stray->known = !atEnd || size >= data.size();
      stray->at = atEnd ? size - std::min<uint64_t>(size, data.size()) : offset;
    }
    if (!heldLocal_) held_.Reset();
    return false;
  }
  if (!heldLocal_) {
    if (int err = held_.CloseChecked()) RaiseErrno(err);
  }
  // Replaced during the write: the bytes went to a file that is no longer the profile.
  struct stat now;
  if (stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    held_.Reset();
    return false;
  }
  if (newId) *newId = IdentityOf(st);
  return true;
}

}  // namespace tess::posix
