// The profile store's writes (see profile_store.cpp for the reads). A positioned write is
// made only into the file its offsets were computed for, and a profile that someone else
// is saving is let settle and written whole by rename, so that no line is ever torn.

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "platform/error.h"
#include "profiles/profile_store_impl.h"

namespace tess {

using namespace grammar;

namespace {

// A new key followed by no more than this much text (trailing comments, blank lines) is
// written together with that text in one positioned write instead of a rewrite.
constexpr size_t kMaxShiftedTail = 64 * 1024;
// Tries of one write while the file keeps being replaced under it (an editor saving).
constexpr int kMaxWriteTries = 16;
// After someone else changed a profile (an editor saving it, perhaps in place, in several
// writes), the store writes it whole by rename for this long instead of into the file:
// a positioned write into a file that another program is writing could land inside its
// text and tear a line.
constexpr std::chrono::seconds kForeignWindow{10};
// Before such a write the file must have kept one identity over this pause (an editor's
// save in pieces is over by then), waiting at most kMostSettleChecks pauses.
constexpr std::chrono::milliseconds kSettlePause{5};
constexpr int kMostSettleChecks = 20;
// A file seen half saved in place (see LooksMidSave) is given up to this many more
// pauses before it is taken as it is.
constexpr int kMostMidSaveChecks = 40;

}  // namespace

void ProfileStore::Impl::Write(const std::string& path, const std::string& section,
                               const std::string& key, const std::string& value) {
  if (value.size() > kMaxValueBytes) RaiseError(kErrLongValue);
  if (!IsStorableKey(key)) RaiseError(kErrPathFileAccess);
  if (!held.lines.empty() && (path != held.path || HeldDue())) FlushHeld();
  if (batching && !reapplying && TryHold(path, section, key, value)) return;
  FlushHeld();  // every other write goes into the file as it is on disk
  try {
    // A positioned write is made only into the file the offsets were computed for; when
    // that file was replaced meanwhile, the write is computed again from the new one.
    for (int attempt = 0; attempt < kMaxWriteTries; ++attempt) {
      const bool written = WriteChecked(path, section, key, value);
      wholeWrites = false;
      if (written) {
        stray.reset();
        return;
      }
      for (const auto& [p, m] : cache) {
        if (FileIdentity now; p == path && fs.StatIdentity(path, now)) NoteForeign(m.id, now);
      }
      Forget(path);
    }
    RaiseError(kErrPathFileAccess);
  } catch (...) {
    wholeWrites = false;
    stray.reset();
    // What reached the disk is unknown now: read it afresh next time.
    Forget(path);
    throw;
  }
}

void ProfileStore::Impl::Settle(const std::string& path) {
  FileIdentity before, after;
  bool seen = fs.StatIdentity(path, before);
  for (int i = 0; i < kMostSettleChecks; ++i) {
    std::this_thread::sleep_for(kSettlePause);
    const bool still = fs.StatIdentity(path, after);
    if (still == seen && (!seen || after == before)) return;
    seen = still;
    before = after;
  }
}

bool ProfileStore::Impl::PositionedWrite(Model& m, const std::string& path, size_t offset,
                                         std::string_view data) {
  FileIdentity id;
  if (wholeWrites) {
    // The same bytes as the positioned write gives, in a new file renamed over the old.
    const std::string& c = m.content;
    std::string text = c.substr(0, std::min(offset, c.size()));
    text.append(data);
    if (offset + data.size() < c.size()) text.append(c, offset + data.size());
    FileIdentity now;
    if (!fs.StatIdentity(path, now) || now != m.id) return false;
    fs.ReplaceFileAtomically(path, text, &id);
    m.id = id;
    return true;
  }
  StrayWrite went;
  if (!fs.WriteAtIfUnchanged(path, m.id, offset, data, &id, &went)) {
    if (went.happened) {
      // Someone wrote the file in place meanwhile: let it settle and write it whole.
      foreignSeen = std::chrono::steady_clock::now();
      if (went.known) stray = Stray{path, went.at, std::string(data)};
    }
    return false;
  }
  m.id = id;
  return true;
}

bool ProfileStore::Impl::ForeignLately() const {
  return foreignSeen && std::chrono::steady_clock::now() - *foreignSeen < kForeignWindow;
}

bool ProfileStore::Impl::WriteChecked(const std::string& path, const std::string& section,
                                      const std::string& key, const std::string& value) {
  bool unreadable = false;
  Model* m = Load(path, &unreadable);
  const bool foreign = ForeignLately();
  // Text that stops mid-line may be an editor's save in place caught half done, even at
  // the store's first look: bytes written after it would land inside the rest of that
  // save. (A file that simply ends without a line end, as one edited by hand may, costs
  // one settling pause, the first time it is seen so.)
  const bool halfLine = m && !m->endKnownWhole && LooksMidSave(path, *m);
  if (foreign || halfLine) {
    // Someone else changed the file lately, or may be saving it now: it is let settle
    // and read afresh, and written whole when it was written in place meanwhile.
    const FileIdentity was = m ? m->id : FileIdentity{};
    wholeWrites = foreign;
    Settle(path);
    if (foreign) Forget(path);
    m = Load(path, &unreadable);
    // More patience with a text that stops mid-line only where someone else is seen
    // writing: lately, or over the settling pause.
    const bool writtenByOthers = foreign || (m && m->id != was);
    for (int i = 0; writtenByOthers && m && i < kMostMidSaveChecks && LooksMidSave(path, *m);
         ++i) {
      std::this_thread::sleep_for(kSettlePause);
      m = Load(path, &unreadable);
    }
    if (m && halfLine && m->id != was) {
      NoteForeign(was, m->id);
      wholeWrites = true;
    } else if (m && halfLine) {
      m->endKnownWhole = true;
    }
    const size_t cut =
        m && stray && stray->path == path
            ? StrayCutAt(m->content, StrayBytes{stray->at, stray->data})
            : std::string::npos;
    if (m && cut < m->content.size()) {
      // What is left of the stray write goes at once, whatever this write needs.
      FileIdentity now, id;
      if (!fs.StatIdentity(path, now) || now != m->id) return false;  // changed again
      std::string text = m->content.substr(0, cut);
      fs.ReplaceFileAtomically(path, text, &id);
      Remember(path, std::move(text), id);
      m = Load(path, &unreadable);
    }
    stray.reset();
  }
  // Never replace a file whose content could not be read.
  if (unreadable) RaiseError(kErrPermissionDenied);
  const std::string line = key + "=" + value + std::string(kLineEnd);
  if (!m) {
    std::string text = "[" + section + "]" + std::string(kLineEnd) + line;
    FileIdentity id;
    fs.ReplaceFileAtomically(path, text, &id);
    Remember(path, std::move(text), id);
    return true;
  }
  const bool plain = StaysOneTrimmedLine(value);
  const Section* sec = nullptr;
  const auto e = m->Find(m->content, section, key, &sec);
  std::string& c = m->content;
  // A file whose last line has no line end gets one before anything goes after it,
  // and a value replaced on that line ends in one. The offsets noted for the old end
  // then move, so the parsed copy is built again (once per such file).
  const bool unterminated = c.size() > m->bodyStart && !EndsInLineEnd(c, m->bodyStart);

  if (e) {
    const size_t len = e->valueEnd - e->valueBegin;
    const bool lastLineOpen = unterminated && OnlyBlanksToEnd(c, e->valueEnd);
    if (len == value.size() && !lastLineOpen) {
      if (len == 0) return true;  // nothing changes
      if (!PositionedWrite(*m, path, e->valueBegin, value)) return false;
      c.replace(e->valueBegin, len, value);
      if (!plain) Parse(*m);
      return true;
    }
    std::string text = c.substr(0, e->valueBegin) + value + c.substr(e->valueEnd);
    if (lastLineOpen) text += kLineEnd;
    FileIdentity id;
    fs.ReplaceFileAtomically(path, text, &id);
    Remember(path, std::move(text), id);
    return true;
  }

  if (!sec) {
    // New section at the end of the file.
    std::string add;
    if (unterminated) add = kLineEnd;
    const size_t headerStart = c.size() + add.size();
    add += "[" + section + "]" + std::string(kLineEnd);
    const size_t keyStart = c.size() + add.size();
    add += line;
    if (!PositionedWrite(*m, path, c.size(), add)) return false;
    c += add;
    if (unterminated || !plain || !StaysOneTrimmedLine(section) ||
        section.find(']') != std::string::npos) {
      Parse(*m);
      return true;
    }
    m->lastHeaderStart = headerStart;
    m->sectionIndex.emplace(FoldCase(section), m->sections.size());
    Section s{headerStart, c.size(), {}};
    const size_t vb = keyStart + key.size() + 1;
    s.keys.Add(c, keyStart, keyStart + key.size(), Entry{vb, vb + value.size()});
    m->sections.push_back(std::move(s));
    return true;
  }

  // New key after the last entry line of its section.
  Section& target = m->sections[m->sectionIndex.at(FoldCase(section))];
  const size_t at = target.insertAt;
  const bool last = m->lastHeaderStart == target.headerStart;
  if (at == c.size() || (last && c.size() - at <= kMaxShiftedTail)) {
    // Only the last section can take a key this way: its tail holds no entry or
    // header whose offset would shift.
    std::string add;
    size_t writeAt = at;
    if (at == c.size()) {
      if (unterminated) add = kLineEnd;
      add += line;
      writeAt = c.size();
    } else {
      add = line + c.substr(at);
    }
    if (!PositionedWrite(*m, path, writeAt, add)) return false;
    const size_t keyStart = at == c.size() ? c.size() + (add.size() - line.size()) : at;
    if (at == c.size()) {
      c += add;
    } else {
      c.insert(at, line);
    }
    if (unterminated || !plain) {
      Parse(*m);
      return true;
    }
    target.insertAt = keyStart + line.size();
    const size_t vb = keyStart + key.size() + 1;
    target.keys.Add(c, keyStart, keyStart + key.size(), Entry{vb, vb + value.size()});
    return true;
  }
  std::string text = c.substr(0, at) + line + c.substr(at);
  FileIdentity id;
  fs.ReplaceFileAtomically(path, text, &id);
  Remember(path, std::move(text), id);
  return true;
}

void ProfileStore::Impl::Delete(const std::string& path, const std::string& section,
                                const std::vector<std::string>& keys) {
  FlushHeld();
  try {
    bool unreadable = false;
    Model* m = Load(path, &unreadable);
    if (unreadable) RaiseError(kErrPermissionDenied);
    if (!m) return;
    auto s = m->sectionIndex.find(FoldCase(section));
    if (s == m->sectionIndex.end()) return;
    const Section& sec = m->sections[s->second];
    std::unordered_map<std::string, bool> wanted;
    for (const auto& k : keys) wanted.emplace(FoldCase(k), true);
    std::string_view c = m->content;
    // Every line of the key inside the section goes, duplicates included, so that the
    // key reads as missing afterwards.
    std::string text;
    text.reserve(c.size());
    size_t copiedTo = 0;
    bool removed = false;
    bool inside = false;
    ForEachLine(c, m->bodyStart, [&](const LineSpan& line) {
      if (line.start == sec.headerStart) {
        inside = true;
        return;
      }
      const ParsedLine p = ParseLine(c, line);
      if (p.kind == LineKind::kSection) {
        inside = false;
        return;
      }
      if (!inside || p.kind != LineKind::kEntry) return;
      if (!wanted.count(FoldCase(c.substr(p.nameBegin, p.nameEnd - p.nameBegin)))) return;
      text.append(c.substr(copiedTo, line.start - copiedTo));
      copiedTo = line.next;
      removed = true;
    });
    if (!removed) return;
    text.append(c.substr(copiedTo));
    FileIdentity id;
    fs.ReplaceFileAtomically(path, text, &id);
    Remember(path, std::move(text), id);
  } catch (...) {
    Forget(path);
    throw;
  }
}

}  // namespace tess
