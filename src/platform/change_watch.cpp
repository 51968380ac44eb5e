#include "platform/change_watch.h"

#include <fcntl.h>
#include <linux/fs.h>  // FS_IOC_GETFLAGS, FS_CASEFOLD_FL
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace tess {

namespace {

// What changes the files of the folder: their content, attributes and names. Events of
// the folder itself (moved, deleted, unmounted) come without a name.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                   IN_MOVE_SELF;
// What changes the file under any of its names (a hard link elsewhere, a descriptor
// opened before): content and attributes, and its own link count going down (IN_ATTRIB)
// when it is replaced or deleted.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                 IN_MOVE_SELF;

}  // namespace

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) close(fd_);
}

bool ChangeWatch::WatchesFsMagic(long fsMagic) {
  switch (static_cast<uint32_t>(fsMagic)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x9123683Eu:  // btrfs
    case 0x58465342u:  // xfs
    case 0x01021994u:  // tmpfs
    case 0xF2F52010u:  // f2fs
      return true;
    default:  // nfs, cifs, fuse, overlay, ...: changes may come from elsewhere unseen
      return false;
  }
}

bool ChangeWatch::SurelyUnchanged(const std::string& path, FileSystem::ChangeTicket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    Drain();
    auto it = entries_.find(path);
    if (it == entries_.end()) {
      if (entries_.size() >= kMaxPaths) {
        ticket = {};
        return false;
      }
      auto e = std::make_unique<Entry>();
      e->path = path;
      const size_t slash = path.rfind(kSep);
      if (slash == std::string::npos) {
        e->folder = ".";
        e->name = path;
      } else {
        e->name = path.substr(slash + 1);
        e->folder = WithoutTrailingSeps(path.substr(0, slash));
        if (e->folder.empty()) e->folder = kSepStr;
      }
      Bump(*e);
      it = entries_.emplace(path, std::move(e)).first;
    }
    Entry& e = *it->second;
    const bool current = e.armed && ticket.generation == e.generation;
    if (current && ++ticket.sure < kRecheckEvery) return true;

    // "Not known": the caller looks at the file after this call. The watches are placed
    // again first, so that they follow what the path names now: the folder's only when
    // it may have changed (never watched, the folder itself touched, or the periodic
    // look), the file's after every change.
    ticket = {};
    if (!e.armed && e.retryIn > 0) {
      --e.retryIn;
      return false;
    }
    // Only its content changed since (a write of the caller's own, above all): the
    // watches still watch what the path names.
    if (!current && e.armed && !e.replaced) {
      ticket.generation = e.generation;
      return false;
    }
    e.replaced = false;
    if (!Arm(e, current || !e.armed)) {
      Disarm(e);
      e.retryIn = kRecheckEvery - 1;
      return false;
    }
    ticket.generation = e.generation;
    return false;
  } catch (...) {  // out of memory
    ticket = {};
    return false;
  }
}

void ChangeWatch::Drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      Reset();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything may have changed.
        for (auto& [p, entry] : entries_) {
          Bump(*entry);
          entry->armed = false;
        }
        continue;
      }
      auto w = byWatch_.find(ev->wd);
      if (w == byWatch_.end()) continue;  // a watch given up
      const std::string_view name(ev->name, ev->len ? strnlen(ev->name, ev->len) : 0);
      const bool gone = (ev->mask & IN_IGNORED) != 0;
      std::vector<Entry*> watchers = w->second;
      if (gone) byWatch_.erase(w);
      for (Entry* e : watchers) {
        if (e->folderWd == ev->wd) {
          // Other files of the folder (lock files, temporary files) change nothing here.
          if (!name.empty() && name != e->name) continue;
          // The folder itself moved, went or changed: the path may name another folder.
          if (name.empty()) e->armed = false;
          if (gone) e->folderWd = -1;
          // A file made, moved or removed under the name: it may be another file now.
          if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE)) e->replaced = true;
        } else {
          if (gone) {
            e->fileWd = -1;
            e->armed = false;
          }
          // Its links changed (removed, or renamed over), or it went.
          if (ev->mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) e->replaced = true;
        }
        Bump(*e);
      }
    }
  }
}

bool ChangeWatch::Arm(Entry& e, bool folderToo) {
  if (e.name.empty()) return false;
  if (fd_ < 0) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
  }
  if (folderToo || e.folderWd < 0) {
    const int dir = open(e.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    struct statfs sfs;
    bool watchable = fstatfs(dir, &sfs) == 0 && WatchesFsMagic(static_cast<long>(sfs.f_type));
    // A folder that ignores case knows the file under names other than the one asked
    // about, and its events carry those names.
    int flags = 0;
    if (watchable && ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) {
      watchable = errno == ENOTTY;  // no flags at all: no case folding either
      flags = 0;
    }
    close(dir);
    if (!watchable || (flags & FS_CASEFOLD_FL)) return false;
    const int wd = inotify_add_watch(fd_, e.folder.c_str(), kFolderEvents | IN_ONLYDIR |
                                                                 IN_DONT_FOLLOW);
    if (wd < 0) return false;
    SetWatch(e, e.folderWd, wd);
  }
  // The file itself: an ordinary file (a link's target could change unseen), or none
  // yet (its creation is an event of the folder).
  int fileWd = -1;
  struct stat st;
  if (lstat(e.path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    fileWd = inotify_add_watch(fd_, e.path.c_str(), kFileEvents | IN_DONT_FOLLOW);
    if (fileWd < 0 && errno != ENOENT) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  SetWatch(e, e.fileWd, fileWd);
  e.armed = true;
  return true;
}

void ChangeWatch::SetWatch(Entry& e, int& slot, int wd) {
  if (slot == wd) return;
  if (slot >= 0) {
    auto it = byWatch_.find(slot);
    if (it != byWatch_.end()) {
      auto& v = it->second;
      v.erase(std::remove(v.begin(), v.end(), &e), v.end());
      if (v.empty()) {
        inotify_rm_watch(fd_, slot);
        byWatch_.erase(it);
      }
    }
  }
  slot = wd;
  if (wd >= 0) byWatch_[wd].push_back(&e);
  // Another folder or file is watched now: every caller looks again.
  Bump(e);
}

void ChangeWatch::Disarm(Entry& e) {
  SetWatch(e, e.folderWd, -1);
  SetWatch(e, e.fileWd, -1);
  e.armed = false;
  Bump(e);
}

void ChangeWatch::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  byWatch_.clear();
  for (auto& [p, e] : entries_) {
    e->folderWd = e->fileWd = -1;
    e->armed = false;
    Bump(*e);
  }
}

}  // namespace tess
