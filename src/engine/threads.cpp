/*
 * Takes the first source that gives a positive count, then clamps it whatever its origin.
 */
#include "engine/threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace tess {

int ThreadsFor(int setting, const char* variable, int most, int machineMost) {
  long n = setting;
  if (n <= 0) {
    if (const char* text = std::getenv(variable)) {
      char* end = nullptr;
      const long v = std::strtol(text, &end, 10);
      // Trailing text such as "4x" voids the whole value.
      if (end != text && *end == '\0' && v > 0) n = v;
    }
  }
  if (n <= 0) {
    n = static_cast<long>(std::thread::hardware_concurrency());
    cpu_set_t set;
    // hardware_concurrency may return 0; the affinity count then stands alone.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      n = n > 0 ? std::min<long>(n, CPU_COUNT(&set)) : CPU_COUNT(&set);
    n = std::min<long>(n, machineMost);
  }
  // A count still 0 becomes 1.
  return static_cast<int>(std::clamp<long>(n, 1, most));
}

}  // namespace tess
