#include "profiles/copy_records.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace tess {
namespace {

constexpr std::string_view kMagic = "tessarine-records";
constexpr std::string_view kVersion = "1";
// A file is rewritten when it holds this many lines more than twice the records kept.
constexpr size_t kCompactSlack = 64;
// A line longer than this (no record's is) does not read, and is not held to its end.
constexpr size_t kLongestLine = 1 << 20;

uint32_t Fnv1a(std::string_view text) {
  uint32_t h = 2166136261u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

// False for a "%" that is not one of the four escapes.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::string_view e = text.substr(i + 1, 2);
    if (e == "25") out += '%';
    else if (e == "09") out += '\t';
    else if (e == "0D") out += '\r';
    else if (e == "0A") out += '\n';
    else return false;
    i += 2;
  }
  return true;
}

template <class T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits line at its tabs into out; the number of fields, or max + 1 when there are more.
template <size_t N>
size_t Split(std::string_view line, std::string_view (&out)[N]) {
  size_t n = 0, at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    if (n == N) return N + 1;
    out[n++] = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
    if (tab == std::string_view::npos) return n;
    at = tab + 1;
  }
}

// The line without its checksum field, when that field is the checksum of the rest.
bool Checked(std::string_view line, std::string_view& body) {
  const size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos || line.size() - tab - 1 != 8) return false;
  body = line.substr(0, tab);
  uint32_t crc = 0;
  for (const char c : line.substr(tab + 1)) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    crc = crc << 4 | static_cast<uint32_t>(d);
  }
  return crc == Fnv1a(body);
}

std::string Sealed(const std::string& body) { return body + "\t" + Hex8(Fnv1a(body)) + "\n"; }

bool HeaderHolds(std::string_view line, const std::string& owner) {
  std::string_view body, f[5];
  std::string read;
  return Checked(line, body) && Split(body, f) == 4 && f[0] == "H" && f[1] == kMagic &&
         f[2] == kVersion && Unescape(f[3], read) && read == owner;
}

// Of each path in a rewrite, its last line: by the path's hashes, its number among the
// record lines, and whether the rewrite keeps the path.
struct LastLine {
  uint64_t key = 0;
  uint32_t check = 0;  // the second hash | 1; 0: two paths share the key, neither stays
  uint32_t line = 0;   // with kKept
};
constexpr uint32_t kKept = 1u << 31;

// A rewrite stops, and its temporary file goes: the file changed between its two reads,
// or it holds more lines than are numbered.
struct NotRewritten {};

}  // namespace

// A record line that reads: the path's two hashes, the record, the path, and the whole
// line (with its LF, but for a last line without one).
struct CopyRecords::Line {
  uint64_t key = 0;
  uint32_t check = 0;
  CopyRecord record;
  std::string_view rel;
  std::string_view whole;
};

namespace {

// Reads a record line (without its LF) into record and rel; false when it does not read.
bool ParseRecord(std::string_view line, CopyRecord& record, std::string_view& rel,
                 std::string& unescaped) {
  std::string_view body, f[9];
  if (!Checked(line, body) || Split(body, f) != 9 || f[0] != "R") return false;
  rel = f[1];
  if (rel.find('%') != std::string_view::npos) {
    if (!Unescape(rel, unescaped)) return false;
    rel = unescaped;
  }
  if (rel.empty() || !Number(f[3], record.local.sec) || !Number(f[4], record.local.nsec) ||
      !Number(f[5], record.local.size) || !Number(f[6], record.removable.sec) ||
      !Number(f[7], record.removable.nsec) || !Number(f[8], record.removable.size) ||
      record.local.nsec >= 1000000000u || record.removable.nsec >= 1000000000u)
    return false;
  record.stampHash = StampTextHash(f[2]);
  return true;
}

}  // namespace

uint64_t StampTextHash(std::string_view stampText) { return Fnv1a64(stampText); }

std::string CopyRecordsPathFor(const std::string& profilePath) {
  const std::string_view folder = FolderPartOf(profilePath);
  return std::string(folder) + "." + profilePath.substr(folder.size()) + ".records";
}

CopyRecords::CopyRecords(FileSystem& fs, std::string path, std::string owner, size_t pieceBytes)
    : fs_(fs), path_(std::move(path)), owner_(std::move(owner)), pieceBytes_(pieceBytes) {}

std::string CopyRecords::HeaderLine() const {
  return Sealed("H\t" + std::string(kMagic) + "\t" + std::string(kVersion) + "\t" + Escape(owner_));
}

CopyRecords::Read CopyRecords::ReadLines(const std::function<void(const Line&)>& each,
                                         FileIdentity* id,
                                         const std::function<void(std::string_view)>& first) {
  bool atHeader = true;   // the next line is the file's first
  bool foreign = false;   // the header does not hold: nothing after it counts
  bool any = false, lastLf = true;
  std::string carry;      // the start of a line that a piece ended inside
  bool overlong = false;  // that line is longer than any record's: it does not read
  std::string unescaped;
  auto line = [&](std::string_view whole) {
    if (foreign) return;
    std::string_view text = whole;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (atHeader) {
      atHeader = false;
      foreign = !HeaderHolds(text, owner_);
      return;
    }
    Line l;
    if (!ParseRecord(text, l.record, l.rel, unescaped)) return;  // torn or edited: no record
    l.key = std::hash<std::string_view>()(l.rel);
    l.check = Fnv1a(l.rel);
    l.whole = whole;
    each(l);
  };
  // A line that a piece ends inside goes on in the next.
  auto hold = [&](std::string_view part) {
    if (overlong) return;
    carry += part;
    if (carry.size() > kLongestLine) {
      overlong = true;
      std::string().swap(carry);
    }
  };
  auto endHeld = [&] {
    line(overlong ? std::string_view() : std::string_view(carry));
    carry.clear();
    overlong = false;
  };
  FileIdentity readId;
  bool steady = false;  // lines torn by a change meanwhile read as no record
  const bool read = fs_.ReadFileInPieces(path_, pieceBytes_, [&](std::string_view piece) {
    if (!any && first) first(piece);
    any = true;
    lastLf = piece.back() == '\n';
    size_t at = 0;
    if (!carry.empty() || overlong) {
      const size_t eol = piece.find('\n');
      hold(piece.substr(0, eol == std::string_view::npos ? piece.size() : eol + 1));
      if (eol == std::string_view::npos) return;
      endHeld();
      at = eol + 1;
    }
    for (size_t eol; (eol = piece.find('\n', at)) != std::string_view::npos; at = eol + 1)
      line(piece.substr(at, eol + 1 - at));
    if (at < piece.size()) hold(piece.substr(at));
  }, readId, steady);
  if (!read) return {};
  if (id) *id = readId;
  if (!carry.empty() || overlong) endHeld();  // the last line, without its LF
  return {.headerHolds = !atHeader && !foreign, .endsInLf = lastLf};
}

void CopyRecords::Load() {
  table_ = RecordTable();
  appending_.reset();
  headerHolds_ = false;
  endsInLf_ = true;
  lines_ = 0;
  puts_ = 0;
  FileIdentity id;
  const Read read = ReadLines(
      [&](const Line& l) {
        ++lines_;
        table_.Put(l.key, l.check, l.record);
      },
      &id,
      [&](std::string_view piece) {
        // The lines of the first piece tell about how many the file holds.
        const auto n = static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
        table_.Expect(static_cast<size_t>(piece.size() >= id.size ? n : n * id.size / piece.size()));
      });
  if (!read.headerHolds) {
    table_ = RecordTable();
    lines_ = 0;
    return;
  }
  table_.Settle();
  headerHolds_ = true;
  endsInLf_ = read.endsInLf;
  known_ = id;
}

std::optional<CopyRecord> CopyRecords::Find(std::string_view rel) const {
  return table_.Find(std::hash<std::string_view>()(rel), Fnv1a(rel));
}

bool CopyRecords::OpenForPut() {
  appending_ = fs_.OpenForAppending(path_);
  if (!appending_) return false;
  // Another file put in its place since it was read or written here is not written to:
  // what this object knows of the file (its header, how it ends) is not of that one.
  if (appending_->opened.device != known_.device || appending_->opened.inode != known_.inode) {
    appending_.reset();
    return false;
  }
  // Written to by someone else meanwhile: its last line may be torn.
  if (appending_->opened.size != known_.size) endsInLf_ = false;
  return true;
}

void CopyRecords::Put(std::string_view rel, std::string_view stampText, const FileState& local,
                      const FileState& removable) {
  if (broken_ || rel.empty()) return;
  const std::string line =
      Sealed("R\t" + Escape(rel) + "\t" + std::string(stampText) + "\t" + std::to_string(local.sec) +
             "\t" + std::to_string(local.nsec) + "\t" + std::to_string(local.size) + "\t" +
             std::to_string(removable.sec) + "\t" + std::to_string(removable.nsec) + "\t" +
             std::to_string(removable.size));
  try {
    if (!headerHolds_) {
      Rewrite(HeaderLine() + line);
    } else {
      if (!appending_ && !OpenForPut()) {
        broken_ = true;
        return;
      }
      // A line torn by a kill ends without LF: the new one starts a line of its own.
      if (!appending_->Append(endsInLf_ ? line : "\n" + line)) {
        broken_ = true;
        appending_.reset();
        return;
      }
      endsInLf_ = true;
    }
    ++lines_;
    ++puts_;
  } catch (const ErrorValue&) {
    broken_ = true;
    appending_.reset();
  }
}

void CopyRecords::Rewrite(const std::string& content) {
  appending_.reset();
  fs_.ReplaceFileAtomically(path_, content, &known_);
  headerHolds_ = true;
  endsInLf_ = true;
}

bool CopyRecords::RewriteKept(const std::function<bool(std::string_view rel)>& keep, bool always) {
  // First read: the last line of each path, and whether keep takes the path.
  std::vector<LastLine> last;
  last.reserve(Count() + puts_);
  SlotIndex index;
  index.Resize(Count() + puts_, 0.1, 0, [](size_t) { return uint64_t{0}; });
  auto keyAt = [&](size_t p) { return last[p].key; };
  uint32_t lines = 0;
  FileIdentity before;
  const Read first = ReadLines([&](const Line& l) {
    if (lines == kKept) throw NotRewritten();  // more lines than a number holds
    if (index.Full(last.size())) index.Resize(last.size() * 2, 0, last.size(), keyAt);
    const size_t slot = index.Find(l.key, [&](uint32_t p) { return last[p].key == l.key; });
    const uint32_t line = lines++ | (keep(l.rel) ? kKept : 0);
    if (!index.Held(slot)) {
      index.Place(slot, static_cast<uint32_t>(last.size()));
      last.push_back({l.key, l.check | 1, line});
      return;
    }
    LastLine& known = last[index.PositionAt(slot)];
    if (known.check != (l.check | 1)) known.check = 0;
    known.line = line;
  }, &before);
  if (!first.headerHolds) return false;
  const auto kept = static_cast<size_t>(std::count_if(last.begin(), last.end(), [](const LastLine& e) {
    return e.check != 0 && (e.line & kKept) != 0;
  }));
  if (!always && lines <= 2 * kept + kCompactSlack) return false;
  if (kept == lines) return false;
  // Second read: those lines, in their order, to a new file.
  fs_.ReplaceFileInPieces(path_, [&](const auto& put) {
    put(HeaderLine());
    uint32_t at = 0;
    FileIdentity again;
    const Read second = ReadLines([&](const Line& l) {
      const size_t slot = index.Find(l.key, [&](uint32_t p) { return last[p].key == l.key; });
      const LastLine* e = index.Held(slot) ? &last[index.PositionAt(slot)] : nullptr;
      if (e && e->check != 0 && e->line == (at | kKept)) {
        put(l.whole);
        if (l.whole.back() != '\n') put("\n");
      }
      ++at;
    }, &again);
    if (!second.headerHolds || at != lines || again != before) throw NotRewritten();
  }, &known_);
  appending_.reset();
  headerHolds_ = true;
  endsInLf_ = true;
  lines_ = kept;
  return true;
}

void CopyRecords::Compact(const std::function<bool(std::string_view rel)>& keep, bool always) {
  appending_.reset();
  if (broken_ || !headerHolds_) return;
  // Without a path to drop, only lines written over make the file long.
  if (!always && lines_ <= 2 * (Count() + puts_) + kCompactSlack) return;
  try {
    RewriteKept(keep, always);
  } catch (const ErrorValue&) {
    broken_ = true;
  } catch (const NotRewritten&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tess
