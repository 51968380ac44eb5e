/*
 * Turns a pin and a relative path into an open parent folder plus a last name, so callers act on a
 * descriptor that stays with the folder even when it is renamed. Both resolvers open nested
 * folders through OpenFolderBeneath: ResolveParent anew on each call, Resolve only when the pin's
 * last folder differs. That cache has no lock, so one thread at a time may use it.
 */
#include "platform/posix_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess::posix {

void RaiseResolveError(int err) {
  if (err == ELOOP || err == EXDEV) throw LinkOnTheWay();
  RaiseErrno(err);
}

UniqueFd OpenFolderBeneath(int dirFd, const std::string& relFolder) {
  const char* path = relFolder.empty() ? "." : relFolder.c_str();
#ifdef SYS_openat2
  // Shared by all threads: after one refusal, later calls go straight to the walk. Relaxed order
  // suffices, as the flag guards no other data.
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      long fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      if (errno == EINTR || errno == EAGAIN) continue;
      // Older kernels and some sandboxes lack the call: walk instead.
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) break;
      RaiseResolveError(errno);
    }
    noOpenat2.store(true, std::memory_order_relaxed);
  }
#endif
  // A duplicate, so closing cur during the walk leaves the caller's dirFd open.
  UniqueFd cur(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!cur) RaiseErrno(errno);
  size_t i = 0;
  while (i < relFolder.size()) {
    size_t j = relFolder.find(kSep, i);
    if (j == std::string::npos) j = relFolder.size();
    const std::string part = relFolder.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") throw LinkOnTheWay();
    UniqueFd next(openat(cur.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) RaiseResolveError(errno);
    struct stat st;
    if (fstat(next.Get(), &st) != 0) RaiseErrno(errno);
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so this check is what stops
    // one.
    if (S_ISLNK(st.st_mode)) throw LinkOnTheWay();
    if (!S_ISDIR(st.st_mode)) RaiseErrno(ENOTDIR);
    cur.Reset();
    cur = std::move(next);
  }
  return cur;
}

Beneath PosixResolvedFolders::Resolve(const FolderPin& pin, const std::string& rel,
                                      std::shared_ptr<const SharedFolder>& held) {
  std::string r = rel;
  while (!r.empty() && r.back() == kSep) r.pop_back();
  const size_t p = r.rfind(kSep);
  if (p == std::string::npos) return ResolveParent(pin, rel);
  Beneath b;
  b.name = r.substr(p + 1);
  r.resize(p);
  auto last = std::find_if(last_.begin(), last_.end(), [&](const Last& l) {
    // Descriptor numbers are reused after a close, so device and inode must match too.
    return l.pinFd == pin.Fd() && l.pinDevice == pin.Device() && l.pinInode == pin.Inode();
  });
  if (last == last_.end()) {
    last_.push_back(Last{pin.Fd(), pin.Device(), pin.Inode(), {}, nullptr});
    last = last_.end() - 1;
  }
  if (!last->open || last->folder != r) {
    // Dropped first, so a failed open leaves no stale folder here; copies holding the old one keep
    // it open.
    last->open.reset();
    auto folder = std::make_shared<SharedFolder>();
    folder->fd = OpenFolderBeneath(pin.Fd(), r);
    if (fstat(folder->fd.Get(), &folder->st) != 0) RaiseErrno(errno);
    last->folder = r;
    last->open = std::move(folder);
  }
  held = last->open;
  b.folder = held->fd.Get();
  return b;
}

Beneath ResolveParent(const FolderPin& pin, const std::string& rel) {
  std::string r = rel;
  while (!r.empty() && r.back() == kSep) r.pop_back();
  const size_t p = r.rfind(kSep);
  Beneath b;
  // "a/b/c/" gives folder "a/b" and name "c"; plain "c" borrows the pin's descriptor, so the pin
  // must outlive the result.
  b.name = p == std::string::npos ? r : r.substr(p + 1);
  if (p == std::string::npos) {
    b.folder = pin.Fd();
  } else {
    b.owned = OpenFolderBeneath(pin.Fd(), r.substr(0, p));
    b.folder = b.owned.Get();
  }
  return b;
}

}  // namespace tess::posix
