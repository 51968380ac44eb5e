// The stamps of a profile gone through once, a piece at a time, for a caller that keeps
// them in its own compact form (a run over many files): the file's text and its index
// are not kept, and what the caller keeps holds while the file keeps its identity and
// the store writes nothing.

#include "profiles/profile_store_impl.h"

namespace tess {

bool ProfileStore::ScanStamps(const grammar::SectionScan::Visit& visit, StampScan& scan,
                              size_t pieceBytes) noexcept {
  try {
    scan = StampScan{};
    // Held lines are not in the file yet.
    if (!impl_->held.lines.empty()) return false;
    scan.path = ProfilePath();
    scan.writes = impl_->writes;
    grammar::SectionScan lines(kStampSection, visit);
    bool steady = false;
    if (!impl_->fs.ReadFileInPieces(
            scan.path, pieceBytes, [&](std::string_view piece) { lines.Feed(piece); }, scan.id,
            steady))
      return false;
    lines.Finish();
    return steady;
  } catch (...) {
    return false;
  }
}

bool ProfileStore::StillAsScanned(StampScan& scan) noexcept {
  try {
    if (scan.writes != impl_->writes || scan.path != ProfilePath()) return false;
    if (impl_->fs.SurelyUnchanged(scan.path, scan.ticket)) return true;
    FileIdentity now;
    return impl_->fs.StatIdentity(scan.path, now) && now == scan.id;
  } catch (...) {
    return false;
  }
}

void ProfileStore::LetGoOfCopies() noexcept {
  auto& cache = impl_->cache;
  const auto& held = impl_->held;
  cache.remove_if([&](const auto& e) { return held.lines.empty() || e.first != held.path; });
}

}  // namespace tess
