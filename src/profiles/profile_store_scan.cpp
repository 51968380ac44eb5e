// The stamps of a profile gone through once, a piece at a time, for a caller that keeps
// them in its own compact form (a run over many files): the file's text and its index
// are not kept, and what the caller keeps holds while the file keeps its identity and
// the store writes nothing.

#include "profiles/profile_store_impl.h"

namespace tess {

namespace {

// The size from which reads other than stamps keep the file without its stamps.
constexpr uint64_t kLightFrom = 64 * 1024;

}  // namespace

bool ProfileStore::Impl::ScanInPieces(const std::string& path, size_t pieceBytes,
                                      grammar::SectionScan& lines, FileIdentity& id) {
  bool steady = false;
  if (!fs.ReadFileInPieces(path, pieceBytes, [&](std::string_view piece) { lines.Feed(piece); },
                           id, steady))
    return false;
  lines.Finish();
  return steady;
}

bool ProfileStore::Impl::StillTheFile(const std::string& path, FileSystem::ChangeTicket& ticket,
                                      const FileIdentity& id) {
  if (fs.SurelyUnchanged(path, ticket)) return true;
  FileIdentity now;
  return fs.StatIdentity(path, now) && now == id;
}

bool ProfileStore::ScanStamps(const grammar::SectionScan::Visit& visit, StampScan& scan,
                              size_t pieceBytes) noexcept {
  try {
    scan = StampScan{};
    // Held lines are not in the file yet.
    if (!impl_->held.lines.empty()) return false;
    scan.path = ProfilePath();
    scan.writes = impl_->writes;
    grammar::SectionScan lines(kStampSection, visit);
    return impl_->ScanInPieces(scan.path, pieceBytes, lines, scan.id);
  } catch (...) {
    return false;
  }
}

bool ProfileStore::StillAsScanned(StampScan& scan) noexcept {
  try {
    if (scan.writes != impl_->writes || scan.path != ProfilePath()) return false;
    return impl_->StillTheFile(scan.path, scan.ticket, scan.id);
  } catch (...) {
    return false;
  }
}

const ProfileStore::Impl::Model* ProfileStore::Impl::LoadLight(const std::string& path) {
  if (light && light->first == path) {
    Model& m = light->second;
    if (StillTheFile(path, m.ticket, m.id)) return &m;
  }
  light.reset();
  // A small file is kept whole: its copy costs little, and a write then needs no read.
  FileIdentity now;
  if (!fs.StatIdentity(path, now) || now.size < kLightFrom) return nullptr;
  Model m;
  grammar::SectionScan lines(kStampSection, {},
                             [&](std::string_view line, std::optional<std::string_view> key) {
                               if (!key || EndsWithSep(*key)) m.content.append(line);
                             });
  if (!ScanInPieces(path, kStampScanPiece, lines, m.id)) return nullptr;
  Parse(m);
  light.emplace(path, std::move(m));
  return &light->second;
}

void ProfileStore::LetGoOfCopies() noexcept {
  impl_->light.reset();
  auto& cache = impl_->cache;
  const auto& held = impl_->held;
  cache.remove_if([&](const auto& e) { return held.lines.empty() || e.first != held.path; });
}

}  // namespace tess
