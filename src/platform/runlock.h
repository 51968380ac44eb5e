#pragma once
// An exclusive advisory lock on a lock file (flock), held for the life of the object:
// one sync run per profile at a time, across the window and the CLI.

#include <memory>
#include <string>

namespace tess {

class RunLock {
 public:
  virtual ~RunLock() = default;
};

// flock(fd, operation), tried again while a signal interrupts it: 0 when taken, the
// errno value otherwise (EWOULDBLOCK for a lock held elsewhere with LOCK_NB).
int FlockRetrying(int fd, int operation) noexcept;

// Takes the lock at lockPath (created when missing); null when another process holds
// it. Raises the mapped error when the lock file cannot be created.
std::unique_ptr<RunLock> TryAcquireRunLock(const std::string& lockPath);

}  // namespace tess
