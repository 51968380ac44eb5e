// The profile store: an INI reader and writer that follows the rules users expect from
// hand-edited profile files, with a parsed copy of each file that is trusted only while
// the file's identity on disk is unchanged, or while the file system vouches that the
// file cannot have changed (it watches the folder for changes), which is cheaper.
//
// Writes touch as few bytes as they can: a value of the same length is overwritten in
// place, and a new key or section that lands at (or near) the end of the file is written
// with one positioned write. A run appends one stamp per copied file, so this keeps a
// run over a large tree linear. Every other change rewrites the whole file atomically.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/casefold.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "profiles/profile_store.h"
#include "profiles/stray_cut.h"

namespace tess {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";
// A new key followed by no more than this much text (trailing comments, blank lines) is
// written together with that text in one positioned write instead of a rewrite.
constexpr size_t kMaxShiftedTail = 64 * 1024;
// Parsed files kept at once; the current name can change between calls.
constexpr size_t kMaxCachedFiles = 4;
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) of text with blanks removed at both ends.
std::pair<size_t, size_t> TrimSpan(std::string_view text, size_t begin, size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return {begin, end};
}

// A section or key name as the file holds it: the reader drops blanks at both ends, so a
// name passed with blanks means the name without them, for reads and writes alike.
std::string TrimmedName(std::string_view name) {
  const auto [b, e] = TrimSpan(name, 0, name.size());
  return std::string(name.substr(b, e - b));
}

// One line of the file: [start, end) is its text, next is where the following line
// starts (end plus the length of its line end, 0 to 2).
struct LineSpan {
  size_t start, end, next;
};

// Calls f(LineSpan) for every line of content from offset begin.
template <typename F>
void ForEachLine(std::string_view content, size_t begin, F&& f) {
  size_t pos = begin;
  const size_t n = content.size();
  const char* d = content.data();
  while (pos < n) {
    size_t end = pos;
    while (end < n && d[end] != '\n' && d[end] != '\r') ++end;
    size_t next = end;
    if (next < n && content[next] == '\r') {
      ++next;
      if (next < n && content[next] == '\n') ++next;
    } else if (next < n && content[next] == '\n') {
      ++next;
    }
    f(LineSpan{pos, end, next});
    pos = next;
  }
}

enum class LineKind { kOther, kSection, kEntry };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  // Section name or key (trimmed), and for an entry the trimmed value.
  size_t nameBegin = 0, nameEnd = 0;
  size_t valueBegin = 0, valueEnd = 0;
};

ParsedLine ParseLine(std::string_view content, const LineSpan& line) {
  ParsedLine out;
  size_t first = line.start;
  while (first < line.end && IsBlank(content[first])) ++first;
  if (first == line.end) return out;
  if (content[first] == '[') {
    size_t close = first + 1;
    while (close < line.end && content[close] != ']') ++close;
    out.kind = LineKind::kSection;
    std::tie(out.nameBegin, out.nameEnd) = TrimSpan(content, first + 1, close);
    return out;
  }
  if (content[first] == ';') return out;
  const void* eq = std::memchr(content.data() + first, '=', line.end - first);
  if (!eq) return out;
  const size_t eqPos = static_cast<size_t>(static_cast<const char*>(eq) - content.data());
  out.kind = LineKind::kEntry;
  std::tie(out.nameBegin, out.nameEnd) = TrimSpan(content, first, eqPos);
  std::tie(out.valueBegin, out.valueEnd) = TrimSpan(content, eqPos + 1, line.end);
  return out;
}

// The value as a read returns it: one pair of enclosing quotes removed, then at most
// kMaxValueBytes bytes, not cut inside a UTF-8 character.
std::string_view ReadSpan(std::string_view raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
      raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (raw.size() <= kMaxValueBytes) return raw;
  size_t cut = kMaxValueBytes;
  auto cont = [&](size_t i) { return (static_cast<unsigned char>(raw[i]) & 0xC0) == 0x80; };
  if (cont(cut)) {
    // Back up to the lead byte of the character that the cut would split, when that
    // character is well formed; bytes that are not UTF-8 are cut where they are.
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && cont(lead)) --lead;
    const auto b = static_cast<unsigned char>(raw[lead]);
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (b >= 0xF5) len = 0;
    if (len != 0 && lead + len > cut && lead + len <= raw.size()) {
      bool whole = true;
      for (size_t i = lead + 1; i < lead + len; ++i) whole = whole && cont(i);
      if (whole) cut = lead;
    }
  }
  return raw.substr(0, cut);
}

std::string ReadForm(std::string_view raw) { return std::string(ReadSpan(raw)); }

// FoldCase(text) into out, reusing its buffer when text is ASCII (nearly every key).
void FoldInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = FoldCase(text);
      return;
    }
    out[i] = FoldAscii(c);
  }
}

bool EndsInLineEnd(std::string_view content, size_t bodyStart) {
  return content.size() > bodyStart && (content.back() == '\n' || content.back() == '\r');
}

// True when only blanks follow offset from up to the end of content: the line that holds
// from is the last one and has no line end.
bool OnlyBlanksToEnd(std::string_view content, size_t from) {
  for (size_t i = from; i < content.size(); ++i) {
    if (!IsBlank(content[i])) return false;
  }
  return true;
}

// Text that, written as a name or value, reads back as one line with the same span; other
// text still goes to disk as given, but the parsed copy is then rebuilt from the new text.
bool StaysOneTrimmedLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) return false;
  return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

}  // namespace

struct ProfileStore::Impl {
  struct Entry {
    size_t valueBegin, valueEnd;  // trimmed value as stored
  };
  struct Section {
    size_t headerStart = 0;
    // Where a new key goes: just after the last entry line (or the header line).
    size_t insertAt = 0;
    std::unordered_map<std::string, Entry> keys;  // folded key -> first occurrence
  };
  struct Model {
    std::string content;
    FileIdentity id;
    // Lets the file system vouch that the file is unchanged without a look at it.
    FileSystem::ChangeTicket ticket;
    size_t bodyStart = 0;  // after a byte-order mark
    std::vector<Section> sections;  // first occurrence of each name, file order
    std::unordered_map<std::string, size_t> sectionIndex;  // folded name -> sections
    std::optional<size_t> lastHeaderStart;  // of any section header, duplicates included
  };

  FileSystem& fs;
  // When a change that was not the store's own was last seen, and whether the write in
  // hand goes whole (see kForeignWindow).
  std::optional<std::chrono::steady_clock::time_point> foreignSeen;
  // A positioned write that another writer of the file overlapped (see StrayWrite): what
  // of it may be left past that writer's text is cut off before the next write.
  struct Stray {
    std::string path;
    uint64_t at = 0;
    std::string data;
  };
  std::optional<Stray> stray;
  bool wholeWrites = false;
  // Most recently used first.
  std::list<std::pair<std::string, Model>> cache;
  // For the stamp reads, one per listed file: the path of the last current name, and
  // buffers reused from read to read.
  std::string stampName, stampPath, foldedKey;
  const std::string foldedStampSection = FoldCase(kStampSection);

  explicit Impl(FileSystem& f) : fs(f) {}

  static void Parse(Model& m) {
    m.sections.clear();
    m.sectionIndex.clear();
    m.lastHeaderStart.reset();
    std::string_view c = m.content;
    m.bodyStart = c.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t current = kNone;  // none before the first section and inside duplicates
    ForEachLine(c, m.bodyStart, [&](const LineSpan& line) {
      const ParsedLine p = ParseLine(c, line);
      if (p.kind == LineKind::kSection) {
        m.lastHeaderStart = line.start;
        std::string folded = FoldCase(c.substr(p.nameBegin, p.nameEnd - p.nameBegin));
        auto [it, inserted] = m.sectionIndex.try_emplace(std::move(folded), m.sections.size());
        if (inserted) {
          current = m.sections.size();
          m.sections.push_back(Section{line.start, line.next, {}});
        } else {
          current = kNone;
        }
        return;
      }
      if (p.kind != LineKind::kEntry || current == kNone) return;
      Section& sec = m.sections[current];
      sec.insertAt = line.next;
      sec.keys.try_emplace(FoldCase(c.substr(p.nameBegin, p.nameEnd - p.nameBegin)),
                           Entry{p.valueBegin, p.valueEnd});
    });
  }

  // The parsed file at path, re-read when its identity changed; null when it does not
  // exist. unreadable is set when the file exists but cannot be read.
  Model* Load(const std::string& path, bool* unreadable) {
    if (unreadable) *unreadable = false;
    auto it = std::find_if(cache.begin(), cache.end(),
                           [&](const auto& e) { return e.first == path; });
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
      if (cache.size() > kMaxCachedFiles) cache.pop_back();
    }
    Model& m = cache.front().second;
    if (!fs.ReadWholeFile(path, m.content, &m.id)) {
      cache.pop_front();
      if (unreadable) *unreadable = seen;
      return nullptr;
    }
    Parse(m);
    return &m;
  }

  void Forget(const std::string& path) {
    cache.remove_if([&](const auto& e) { return e.first == path; });
  }

  // Stores a model for text that was just written in whole.
  void Remember(const std::string& path, std::string content, const FileIdentity& id) {
    Forget(path);
    cache.emplace_front(path, Model{});
    if (cache.size() > kMaxCachedFiles) cache.pop_back();
    Model& m = cache.front().second;
    m.content = std::move(content);
    m.id = id;
    Parse(m);
  }

  const Entry* Find(const Model& m, const std::string& section, const std::string& key,
                    const Section** sec = nullptr) const {
    auto s = m.sectionIndex.find(FoldCase(section));
    if (s == m.sectionIndex.end()) return nullptr;
    const Section& found = m.sections[s->second];
    if (sec) *sec = &found;
    auto k = found.keys.find(FoldCase(key));
    return k == found.keys.end() ? nullptr : &k->second;
  }

  std::string Read(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& def) {
    try {
      const Model* m = Load(path, nullptr);
      if (!m) return def;
      const Entry* e = Find(*m, section, key);
      if (!e) return def;
      return ReadForm(std::string_view(m->content).substr(e->valueBegin,
                                                         e->valueEnd - e->valueBegin));
    } catch (...) {
      Forget(path);
      return def;
    }
  }

  // Read(path, kStampSection, key, "") into outs[i] for each of count keys, after one
  // look at the file, without a copy of the path, section or keys on the way (the keys
  // are trimmed here). Never raises.
  void ReadStamps(const std::string& name, const std::string& programFolder,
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
        auto k = sec.keys.find(foldedKey);
        if (k == sec.keys.end()) continue;
        const Entry& entry = k->second;
        outs[i].assign(ReadSpan(std::string_view(m->content)
                                    .substr(entry.valueBegin, entry.valueEnd - entry.valueBegin)));
      }
    } catch (...) {
      Forget(stampPath);
      for (size_t i = 0; i < count; ++i) outs[i].clear();
    }
  }

  void Write(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value) {
    if (value.size() > kMaxValueBytes) RaiseError(kErrLongValue);
    if (!IsStorableKey(key)) RaiseError(kErrPathFileAccess);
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

  // A change to the file read as was by someone else: saved in place (the same file, other
  // content) it makes the next writes whole; a new file renamed over the old one (the
  // usual save) needs nothing more than the check each positioned write makes. (Two saves
  // by rename between two looks may hand the first file's freed inode number back: that
  // costs a needless wait, nothing more.)
  void NoteForeign(const FileIdentity& was, const FileIdentity& now) {
    if (was.device == now.device && was.inode == now.inode && was != now)
      foreignSeen = std::chrono::steady_clock::now();
  }

  // Waits until path keeps one identity over kSettlePause (or gives up after
  // kMostSettleChecks pauses: the whole write by rename cannot tear a line either way).
  void Settle(const std::string& path) {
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

  // Writes data at offset of the file that m was read from. False, with nothing written
  // to the file now at path, when that is another file.
  bool PositionedWrite(Model& m, const std::string& path, size_t offset, std::string_view data) {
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

  // LooksHalfSaved for m, with the stray write when it went to path.
  bool LooksMidSave(const std::string& path, const Model& m) const {
    StrayBytes w;
    if (stray && stray->path == path) w = StrayBytes{stray->at, stray->data};
    return LooksHalfSaved(m.content, m.bodyStart, stray && stray->path == path ? &w : nullptr);
  }

  // One try of Write. False when the file was replaced between its read and the write.
  bool WriteChecked(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    bool unreadable = false;
    Model* m = Load(path, &unreadable);
    const bool foreign =
        foreignSeen && std::chrono::steady_clock::now() - *foreignSeen < kForeignWindow;
    // Text that stops mid-line, after someone else wrote the file in place, may be an
    // editor's save caught half done. (A file that simply ends without a line end, as
    // one edited by hand may, costs nothing.)
    const bool halfLine = foreign && m && LooksMidSave(path, *m);
    if (foreign) {
      // Someone else changed the file lately: it is let settle, read afresh and written
      // whole.
      const FileIdentity was = m ? m->id : FileIdentity{};
      wholeWrites = foreign;
      Settle(path);
      if (foreign) Forget(path);
      m = Load(path, &unreadable);
      for (int i = 0; m && i < kMostMidSaveChecks && LooksMidSave(path, *m); ++i) {
        std::this_thread::sleep_for(kSettlePause);
        m = Load(path, &unreadable);
      }
      if (m && halfLine && m->id != was) {
        NoteForeign(was, m->id);
        wholeWrites = true;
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
    const std::string line = key + "=" + value + std::string(kCrLf);
    if (!m) {
      std::string text = "[" + section + "]" + std::string(kCrLf) + line;
      FileIdentity id;
      fs.ReplaceFileAtomically(path, text, &id);
      Remember(path, std::move(text), id);
      return true;
    }
    const bool plain = StaysOneTrimmedLine(value);
    const Section* sec = nullptr;
    const Entry* e = Find(*m, section, key, &sec);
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
      if (lastLineOpen) text += kCrLf;
      FileIdentity id;
      fs.ReplaceFileAtomically(path, text, &id);
      Remember(path, std::move(text), id);
      return true;
    }

    if (!sec) {
      // New section at the end of the file.
      std::string add;
      if (unterminated) add = kCrLf;
      const size_t headerStart = c.size() + add.size();
      add += "[" + section + "]" + std::string(kCrLf);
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
      s.keys.emplace(FoldCase(key), Entry{vb, vb + value.size()});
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
        if (unterminated) add = kCrLf;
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
      target.keys.emplace(FoldCase(key), Entry{vb, vb + value.size()});
      return true;
    }
    std::string text = c.substr(0, at) + line + c.substr(at);
    FileIdentity id;
    fs.ReplaceFileAtomically(path, text, &id);
    Remember(path, std::move(text), id);
    return true;
  }

  void Delete(const std::string& path, const std::string& section,
              const std::vector<std::string>& keys) {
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

  // Calls visit(key) for each file stamp of the stamp section (a key that is no folder
  // key and has a value), until visit returns false. False when the profile cannot be
  // read (what was visited before then stays visited).
  template <class Visit>
  bool ForEachFileStamp(const std::string& path, Visit&& visit) {
    try {
      const Model* m = Load(path, nullptr);
      if (!m) return true;
      auto s = m->sectionIndex.find(foldedStampSection);
      if (s == m->sectionIndex.end()) return true;
      std::string_view c = m->content;
      for (const auto& [key, e] : m->sections[s->second].keys) {
        if (EndsWithSep(key)) continue;
        if (ReadForm(c.substr(e.valueBegin, e.valueEnd - e.valueBegin)).empty()) continue;
        if (!visit(key)) break;
      }
      return true;
    } catch (...) {
      Forget(path);
      return false;
    }
  }

  bool HasFileStamps(const std::string& path) {
    bool found = false;
    const bool read = ForEachFileStamp(path, [&](const std::string&) {
      found = true;
      return false;  // one is enough
    });
    return read && found;
  }

  size_t FileStampCount(const std::string& path) {
    size_t n = 0;
    const bool read = ForEachFileStamp(path, [&](const std::string&) {
      ++n;
      return true;
    });
    return read ? n : 0;
  }

  std::vector<std::string> FileStampKeys(const std::string& path) {
    std::vector<std::string> out;
    if (!ForEachFileStamp(path, [&](const std::string& key) {
          out.push_back(key);
          return true;
        }))
      out.clear();
    return out;
  }
};

ProfileStore::ProfileStore(FileSystem& fs, std::string programFolder,
                           std::function<std::string()> currentName)
    : programFolder_(std::move(programFolder)),
      currentName_(std::move(currentName)),
      impl_(std::make_unique<Impl>(fs)) {}

ProfileStore::~ProfileStore() = default;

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
