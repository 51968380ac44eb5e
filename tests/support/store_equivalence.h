#pragma once
// One long-lived profile store, whose parsed copies outlive each call, against a fresh
// store for every call, which parses the file each time: over the same operations on
// the same starting files they must write the same bytes, read the same values and
// raise the same errors. Header-only, for the property test and the fuzz target.

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/memory_fs.h"

namespace tess::test {

struct StoreOp {
  enum Kind { kRead, kWrite, kDelete, kHasStamps, kSwitchProfile } kind = kRead;
  std::string section, key, value;  // kSwitchProfile: key is the profile name
};

// Each profile's starting content (profile name -> file text; a missing name has no
// file), then the operations; the first profile named is current at the start.
// Returns "" when both stores behaved the same, else what differed first.
inline std::string CompareFreshAndLongLived(
    const std::vector<std::pair<std::string, std::string>>& files,
    const std::vector<StoreOp>& ops) {
  const std::string folder = "/profiles";
  MemoryFileSystem fsLong, fsFresh;
  for (const auto& [name, text] : files) {
    fsLong.files[ProfilePathFor(folder, name)] = text;
    fsFresh.files[ProfilePathFor(folder, name)] = text;
  }
  std::string current = files.empty() ? std::string("p") : files.front().first;
  ProfileStore longLived(fsLong, folder, [&current] { return current; });

  auto describe = [](size_t step, const StoreOp& op, const std::string& what) {
    std::ostringstream out;
    out << "step " << step << " (kind " << op.kind << ", [" << op.section << "] " << op.key
        << "=" << op.value << "): " << what;
    return out.str();
  };
  // Runs f, giving its result or the raised error as text.
  auto outcome = [](const std::function<std::string()>& f) -> std::string {
    try {
      return "ok:" + f();
    } catch (const ErrorValue& e) {
      return "error:" + std::string(e.what());
    }
  };
  for (size_t step = 0; step < ops.size(); ++step) {
    const StoreOp& op = ops[step];
    if (op.kind == StoreOp::kSwitchProfile) {
      current = op.key;
      continue;
    }
    ProfileStore fresh(fsFresh, folder, [&current] { return current; });
    auto run = [&op](ProfileStore& store) -> std::string {
      switch (op.kind) {
        case StoreOp::kRead:
          return store.ReadProfileValue(op.section, op.key, "\x01" "default");
        case StoreOp::kWrite:
          store.WriteProfileValue(op.section, op.key, op.value);
          return "";
        case StoreOp::kDelete:
          store.DeleteProfileValues(op.section, {op.key, op.value});
          return "";
        case StoreOp::kHasStamps:
          return store.HasFileStamps() ? "1" : "0";
        case StoreOp::kSwitchProfile:
          break;
      }
      return "";
    };
    const std::string a = outcome([&] { return run(longLived); });
    const std::string b = outcome([&] { return run(fresh); });
    if (a != b) return describe(step, op, "long-lived gave " + a + ", fresh gave " + b);
    if (fsLong.files != fsFresh.files) {
      const std::string path = ProfilePathFor(folder, current);
      return describe(step, op, "files differ; long-lived wrote \"" + fsLong.files[path] +
                                    "\", fresh wrote \"" + fsFresh.files[path] + "\"");
    }
  }
  return "";
}

}  // namespace tess::test
