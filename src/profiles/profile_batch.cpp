// Batched stamp writes: a run writes one stamp per file it copies, nearly always a new
// key at the end of the file. Held in the parsed copy and written together, they cost one
// look at the file and one positioned write per batch instead of per line, and the
// checks that keep a line from being torn run once per batch: the write goes only into
// the file the lines were computed for, and after it the path must still name that file.

#include <algorithm>

#include "profiles/profile_store_impl.h"

namespace tess {

using namespace grammar;

namespace {

// Held lines that go together, and how long the first may wait for the others (a run
// that copies large files writes a stamp now and then; a kill loses at most a batch).
constexpr std::chrono::seconds kBatchAge{1};

}  // namespace

bool ProfileStore::Impl::HeldDue() const {
  return held.lines.size() >= kBatchLines ||
         std::chrono::steady_clock::now() - held.since >= kBatchAge;
}

bool ProfileStore::Impl::TryHold(const std::string& path, const std::string& section,
                                 const std::string& key, const std::string& value) {
  // Nothing is held for a file that someone else is writing, nor for a value that reads
  // back otherwise than written (the usual write then parses the file again).
  if (stray || ForeignLately() || !StaysOneTrimmedLine(value)) return false;
  bool unreadable = false;
  Model* m = Load(path, &unreadable);  // the batch's one look, when nothing is held yet
  // That look may find the file written in place by someone else just now.
  if (!m || unreadable || ForeignLately()) return false;
  std::string& c = m->content;
  if (!EndsInLineEnd(c, m->bodyStart)) return false;
  const Section* found = nullptr;
  const auto e = m->Find(c, section, key, &found);
  if (!found) return false;
  const bool first = held.lines.empty();
  const size_t from = first ? c.size() : held.from;
  if (e) {
    // A line that the batch holds changes in memory; one on disk goes as usual.
    if (e->valueBegin < from || e->valueEnd - e->valueBegin != value.size()) return false;
    c.replace(e->valueBegin, value.size(), value);
  } else {
    if (m->lastHeaderStart != found->headerStart || found->insertAt != c.size()) return false;
    Section& target = m->sections[static_cast<size_t>(found - m->sections.data())];
    const size_t vb = c.size() + key.size() + 1;
    c.append(key).append("=").append(value).append(kLineEnd);
    target.insertAt = c.size();
    target.keys.Add(c, vb - key.size() - 1, vb - 1, Entry{vb, vb + value.size()});
  }
  if (first) {
    held.path = path;
    held.from = from;
    held.since = std::chrono::steady_clock::now();
  }
  held.lines.push_back(HeldLine{section, key, value});
  return true;
}

void ProfileStore::Impl::FlushHeld() {
  if (held.lines.empty()) return;
  std::vector<HeldLine> lines = std::move(held.lines);
  held.lines.clear();
  const std::string path = held.path;
  auto it = std::find_if(cache.begin(), cache.end(),
                         [&](const auto& entry) { return entry.first == path; });
  if (it != cache.end()) {
    Model& m = it->second;
    bool written = false;
    try {
      written = PositionedWrite(m, path, held.from, std::string_view(m.content).substr(held.from));
    } catch (...) {
      Forget(path);
      throw;
    }
    if (written) return;
    // As after a failed try of Write: a save in place makes the next writes whole.
    if (FileIdentity now; fs.StatIdentity(path, now)) NoteForeign(m.id, now);
  }
  // The file was replaced, or written by someone else, since the batch's look: its lines
  // go again, one by one, into the file as it is now (the usual writes, which let an
  // editor's save settle and cut off whatever of the batch's bytes it left behind).
  Forget(path);
  reapplying = true;
  try {
    for (const HeldLine& line : lines) Write(path, line.section, line.key, line.value);
  } catch (...) {
    reapplying = false;
    throw;
  }
  reapplying = false;
}

}  // namespace tess
