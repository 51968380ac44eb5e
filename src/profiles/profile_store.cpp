// The profile store: an INI reader and writer (its line grammar in profile_grammar.cpp,
// its writes in profile_write.cpp) that follows the rules users expect from hand-edited
// profile files, with a parsed copy of each file that is trusted only while the file's
// identity on disk is unchanged, or while the file system vouches that the file cannot
// have changed (it watches the folder for changes), which is cheaper.
//
// Writes touch as few bytes as they can: a value of the same length is overwritten in
// place, and a new key or section that lands at (or near) the end of the file is written
// with one positioned write. A run appends one stamp per copied file, so this keeps a
// run over a large tree linear. Every other change rewrites the whole file atomically.

#include <algorithm>

#include "platform/casefold.h"
#include "platform/paths.h"
#include "profiles/profile_store_impl.h"

namespace tess {

using namespace grammar;

namespace {

// Parsed files kept at once; the current name can change between calls.
constexpr size_t kMaxCachedFiles = 4;

}  // namespace

void ProfileStore::Impl::TrimCache() {
  if (cache.size() <= kMaxCachedFiles) return;
  auto victim = std::prev(cache.end());
  if (!held.lines.empty() && victim->first == held.path) --victim;
  cache.erase(victim);
}

ProfileStore::Impl::Model* ProfileStore::Impl::Load(const std::string& path, bool* unreadable) {
  if (unreadable) *unreadable = false;
  auto it = std::find_if(cache.begin(), cache.end(),
                         [&](const auto& e) { return e.first == path; });
  // A batch looks at its file once, when it goes (FlushHeld).
  if (it != cache.end() && !held.lines.empty() && path == held.path) {
    cache.splice(cache.begin(), cache, it);
    return &it->second;
  }
  // The file system knows, more cheaply than a look, that nothing changed. When it does
  // not, the look below comes after its answer, so that nothing is missed in between.
  if (it != cache.end() && fs.SurelyUnchanged(path, it->second.ticket)) {
    cache.splice(cache.begin(), cache, it);
    return &it->second;
  }
  // A look that fails does not prove the file gone (a passing EIO or ENOMEM): the file
  // is read before it counts as missing, so that a write never replaces a profile that
  // is there with a new one.
  FileIdentity now;
  const bool seen = fs.StatIdentity(path, now);
  if (!seen && it != cache.end()) {
    cache.erase(it);
    it = cache.end();
  }
  if (seen && it != cache.end()) {
    cache.splice(cache.begin(), cache, it);
    if (it->second.id == now) return &it->second;
    NoteForeign(it->second.id, now);
  } else {
    cache.emplace_front(path, Model{});
    TrimCache();
  }
  Model& m = cache.front().second;
  m.endKnownWhole = false;
  if (!fs.ReadWholeFile(path, m.content, &m.id)) {
    cache.pop_front();
    if (unreadable) *unreadable = seen;
    return nullptr;
  }
  Parse(m);
  return &m;
}

void ProfileStore::Impl::Remember(const std::string& path, std::string content,
                                  const FileIdentity& id) {
  Forget(path);
  cache.emplace_front(path, Model{});
  TrimCache();
  Model& m = cache.front().second;
  m.content = std::move(content);
  m.id = id;
  m.endKnownWhole = true;
  Parse(m);
}

std::string ProfileStore::Impl::Read(const std::string& path, const std::string& section,
                                     const std::string& key, const std::string& def) {
  try {
    // A file's stamp needs the whole file; so does a file whose copy is kept already.
    const bool whole = (!EndsWithSep(key) && FoldCase(section) == foldedStampSection) ||
                       std::any_of(cache.begin(), cache.end(),
                                   [&](const auto& e) { return e.first == path; });
    const Model* m = whole ? nullptr : LoadLight(path);
    if (!m) m = Load(path, nullptr);
    if (!m) return def;
    const auto e = m->Find(m->content, section, key);
    if (!e) return def;
    const std::string_view c = m->content;
    return std::string(ReadSpan(c.substr(e->valueBegin, e->valueEnd - e->valueBegin)));
  } catch (...) {
    Forget(path);
    light.reset();
    return def;
  }
}

void ProfileStore::Impl::ReadStamps(const std::string& name, const std::string& programFolder,
                                    const std::string* keys, size_t count, std::string* outs) {
  for (size_t i = 0; i < count; ++i) outs[i].clear();
  if (name != stampName || stampPath.empty()) {
    stampPath = ProfilePathFor(programFolder, name);
    stampName = name;
  }
  try {
    const Model* m = Load(stampPath, nullptr);
    if (!m) return;
    auto s = m->sectionIndex.find(foldedStampSection);
    if (s == m->sectionIndex.end()) return;
    const Section& sec = m->sections[s->second];
    for (size_t i = 0; i < count; ++i) {
      const auto [b, e] = TrimSpan(keys[i], 0, keys[i].size());
      FoldInto(std::string_view(keys[i]).substr(b, e - b), foldedKey);
      const auto entry = sec.keys.Find(m->content, foldedKey);
      if (!entry) continue;
      outs[i].assign(ReadSpan(std::string_view(m->content)
                                  .substr(entry->valueBegin, entry->valueEnd - entry->valueBegin)));
    }
  } catch (...) {
    Forget(stampPath);
    for (size_t i = 0; i < count; ++i) outs[i].clear();
  }
}

bool ProfileStore::Impl::HasFileStamps(const std::string& path) {
  bool found = false;
  const bool read = ForEachFileStamp(path, [&](std::string_view) {
    found = true;
    return false;  // one is enough
  });
  return read && found;
}

size_t ProfileStore::Impl::FileStampCount(const std::string& path) {
  size_t n = 0;
  const bool read = ForEachFileStamp(path, [&](std::string_view) {
    ++n;
    return true;
  });
  return read ? n : 0;
}

std::vector<std::string> ProfileStore::Impl::FileStampKeys(const std::string& path) {
  std::vector<std::string> out;
  if (!ForEachFileStamp(path, [&](std::string_view key) {
        out.push_back(FoldCase(key));
        return true;
      }))
    out.clear();
  return out;
}

ProfileStore::ProfileStore(FileSystem& fs, std::string programFolder,
                           std::function<std::string()> currentName)
    : programFolder_(std::move(programFolder)),
      currentName_(std::move(currentName)),
      impl_(std::make_unique<Impl>(fs)) {}

ProfileStore::~ProfileStore() {
  try {
    impl_->FlushHeld();
  } catch (...) {
    // Nobody is left to tell: the held lines are lost as a kill would lose them.
  }
}

void ProfileStore::BeginBatch() { impl_->batching = true; }

void ProfileStore::FlushBatch() { impl_->FlushHeld(); }

void ProfileStore::EndBatch() {
  impl_->batching = false;
  impl_->FlushHeld();
}

std::string ProfileStore::ProfilePath() const {
  return ProfilePathFor(programFolder_, currentName_());
}

std::string ProfileStore::ReadProfileValue(const std::string& section, const std::string& key,
                                           const std::string& def) noexcept {
  std::string path;
  try {
    path = ProfilePath();
  } catch (...) {
    return def;
  }
  return impl_->Read(path, TrimmedName(section), TrimmedName(key), def);
}

void ProfileStore::WriteProfileValue(const std::string& section, const std::string& key,
                                     const std::string& value) {
  ++impl_->writes;
  impl_->Write(ProfilePath(), TrimmedName(section), TrimmedName(key), value);
}

std::string ProfileStore::ReadStampText(const std::string& key) noexcept {
  std::string text;
  ReadStampTextInto(key, text);
  return text;
}

void ProfileStore::ReadStampTextInto(const std::string& key, std::string& text) noexcept {
  text.clear();
  try {
    impl_->ReadStamps(currentName_(), programFolder_, &key, 1, &text);
  } catch (...) {
    text.clear();
  }
}

void ProfileStore::ReadStampTextsInto(const std::string* keys, size_t count,
                                      std::vector<std::string>& texts) noexcept {
  try {
    texts.resize(count);
    impl_->ReadStamps(currentName_(), programFolder_, keys, count, texts.data());
  } catch (...) {
    for (std::string& t : texts) t.clear();
  }
}

void ProfileStore::DeleteProfileValues(const std::string& section,
                                       const std::vector<std::string>& keys) {
  std::vector<std::string> trimmed;
  trimmed.reserve(keys.size());
  for (const auto& k : keys) trimmed.push_back(TrimmedName(k));
  ++impl_->writes;
  impl_->Delete(ProfilePath(), TrimmedName(section), trimmed);
}

bool ProfileStore::HasFileStamps() noexcept {
  std::string path;
  try {
    path = ProfilePath();
  } catch (...) {
    return false;
  }
  return impl_->HasFileStamps(path);
}

size_t ProfileStore::FileStampCount() noexcept {
  std::string path;
  try {
    path = ProfilePath();
  } catch (...) {
    return 0;
  }
  return impl_->FileStampCount(path);
}

std::vector<std::string> ProfileStore::FileStampKeys() noexcept {
  std::string path;
  try {
    path = ProfilePath();
  } catch (...) {
    return {};
  }
  return impl_->FileStampKeys(path);
}

std::string ProfilePathFor(const std::string& programFolder, const std::string& name) {
  return programFolder + std::string(kSepStr) + name + ".ini";
}

bool IsRefusedProfileName(const std::string& name) noexcept {
  return name.find(kSep) != std::string::npos || name.find('\0') != std::string::npos;
}

std::vector<std::string> ScanProfileNames(FileSystem& fs, const std::string& folder) {
  std::vector<FolderEntry> entries;
  fs.ListFolderEntries(folder, entries);
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) {
    const std::string& f = entry.name;
    // "*?.ini": at least one character before the extension, which matches in any case.
    if (entry.kind != EntryKind::File || f.size() <= 4 || f.front() == '.') continue;
    if (FoldAscii(f.substr(f.size() - 4)) == ".ini") names.push_back(f.substr(0, f.size() - 4));
  }
  return names;
}

}  // namespace tess
