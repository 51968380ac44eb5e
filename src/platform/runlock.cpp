/*
 * Takes an flock without waiting and ties it to an object: TryAcquireRunLock opens the file, locks
 * it through FlockRetrying and hands the descriptor to a FlockRunLock, whose destructor closes it.
 */
#include "platform/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace tess {

namespace {

class FlockRunLock : public RunLock {
 public:
  explicit FlockRunLock(int fd) : fd_(fd) {}
  ~FlockRunLock() override { close(fd_); }  // closing the last descriptor drops the lock
  // A copy would close the same descriptor number twice.
  FlockRunLock(const FlockRunLock&) = delete;
  FlockRunLock& operator=(const FlockRunLock&) = delete;

 private:
  int fd_;
};

}  // namespace

int FlockRetrying(int fd, int operation) noexcept {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

std::unique_ptr<RunLock> TryAcquireRunLock(const std::string& lockPath) {
  int fd = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) RaiseErrno(errno);
  // The lock belongs to this open, so a second attempt within the same process is refused too. The
  // file stays on disk after release; its presence does not mean a lock is held.
  if (int err = FlockRetrying(fd, LOCK_EX | LOCK_NB)) {
    close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    RaiseErrno(err);
  }
  return std::make_unique<FlockRunLock>(fd);
}

}  // namespace tess
