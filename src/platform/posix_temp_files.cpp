#include "platform/posix_temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess::posix {

namespace {

constexpr std::string_view kTempPrefix = ".tessarine-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string NextTempPath(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  return FolderPartWithSep(target) + std::string(kTempPrefix) + std::to_string(getpid()) +
         "-" + std::to_string(++counter) + std::string(kTempSuffix);
}

// Up to 18 digits, so that the value cannot overflow on the way.
bool ParseDecimal(std::string_view s, long long max, long long& value) {
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > max) return false;
  }
  value = v;
  return true;
}

}  // namespace

UniqueFd CreateTempBeside(const std::string& target, mode_t mode, std::string& tempPath, int dir) {
  for (int tries = 0;; ++tries) {
    tempPath = NextTempPath(target);
    int fd = openat(dir, tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    // A name left by an earlier process with our pid: take the next number.
    if (errno == EEXIST && tries < 1000) continue;
    RaiseErrno(errno);
  }
}

bool IsStaleTempName(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size() ||
      name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  std::string_view middle = name.substr(
      kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return false;
  long long pid = 0, n = 0;
  if (!ParseDecimal(middle.substr(0, dash), INT_MAX, pid) ||
      !ParseDecimal(middle.substr(dash + 1), LLONG_MAX, n))
    return false;
  // kill() with 0 or -1 would address groups; such a pid is never ours.
  if (pid <= 1 || pid == getpid()) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace tess::posix
