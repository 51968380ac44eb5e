#include "profiles/copy_records.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/paths.h"

namespace tess {
namespace {

constexpr std::string_view kMagic = "tessarine-records";
constexpr std::string_view kVersion = "1";
// A file is rewritten when it holds this many lines more than twice the records kept.
constexpr size_t kCompactSlack = 64;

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

}  // namespace

uint64_t StampTextHash(std::string_view stampText) { return Fnv1a64(stampText); }

std::string CopyRecordsPathFor(const std::string& profilePath) {
  const size_t slash = profilePath.rfind(kSep);
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return profilePath.substr(0, base) + "." + profilePath.substr(base) + ".records";
}

CopyRecords::CopyRecords(FileSystem& fs, std::string path, std::string owner)
    : fs_(fs), path_(std::move(path)), owner_(std::move(owner)) {}

std::string CopyRecords::HeaderLine() const {
  return Sealed("H\t" + std::string(kMagic) + "\t" + std::string(kVersion) + "\t" + Escape(owner_));
}

bool CopyRecords::ParseAll(std::string_view content,
                           const std::function<void(const Entry&, std::string_view rel,
                                                    std::string_view line)>& each) const {
  size_t at = 0;
  bool first = true;
  std::string unescaped;
  while (at < content.size()) {
    size_t eol = content.find('\n', at);
    if (eol == std::string_view::npos) eol = content.size();
    const std::string_view line = content.substr(at, eol - at);
    const std::string_view whole = content.substr(at, eol + 1 - at);  // with its LF
    at = eol + 1;
    std::string_view body;
    const bool sound = Checked(line, body);
    std::string_view f[9];
    if (first) {
      first = false;
      std::string owner;
      if (!sound || Split(body, f) != 4 || f[0] != "H" || f[1] != kMagic || f[2] != kVersion ||
          !Unescape(f[3], owner) || owner != owner_)
        return false;
      continue;
    }
    if (!sound || Split(body, f) != 9 || f[0] != "R") continue;  // torn or edited: no record
    std::string_view rel = f[1];
    if (rel.find('%') != std::string_view::npos) {
      if (!Unescape(rel, unescaped)) continue;
      rel = unescaped;
    }
    Entry e;
    if (rel.empty() || !Number(f[3], e.record.local.sec) || !Number(f[4], e.record.local.nsec) ||
        !Number(f[5], e.record.local.size) || !Number(f[6], e.record.removable.sec) ||
        !Number(f[7], e.record.removable.nsec) || !Number(f[8], e.record.removable.size) ||
        e.record.local.nsec >= 1000000000u || e.record.removable.nsec >= 1000000000u)
      continue;
    e.record.stampHash = StampTextHash(f[2]);
    e.key = std::hash<std::string_view>()(rel);
    e.check = Fnv1a(rel);
    each(e, rel, whole);
  }
  return !first;
}

// Open addressing over positions + 1 in entries_ (0: free), at most half full.
size_t CopyRecords::SlotOf(uint64_t key) const {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(key) & mask;
  while (slots_[i] != 0 && entries_[slots_[i] - 1].key != key) i = (i + 1) & mask;
  return i;
}

void CopyRecords::Insert(const Entry& e) {
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    std::vector<uint32_t>(std::max<size_t>(64, slots_.size() * 2)).swap(slots_);
    for (size_t k = 0; k < entries_.size(); ++k) slots_[SlotOf(entries_[k].key)] = static_cast<uint32_t>(k + 1);
  }
  const size_t i = SlotOf(e.key);
  if (slots_[i] == 0) {
    entries_.push_back(e);
    slots_[i] = static_cast<uint32_t>(entries_.size());
    return;
  }
  // A later line of the path replaces the earlier; two paths of one key: neither holds.
  Entry& known = entries_[slots_[i] - 1];
  const bool ambiguous = known.ambiguous || known.check != e.check;
  known = e;
  known.ambiguous = ambiguous;
}

void CopyRecords::Load() {
  entries_.clear();
  slots_.clear();
  headerHolds_ = false;
  endsInLf_ = true;
  size_ = 0;
  lines_ = 0;
  puts_ = 0;
  std::string content;
  if (!fs_.ReadWholeFile(path_, content, nullptr)) return;
  size_ = content.size();
  endsInLf_ = content.empty() || content.back() == '\n';
  const size_t lines = static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
  entries_.reserve(lines);
  size_t slots = 64;
  while (slots < 2 * (lines + 1)) slots *= 2;
  slots_.assign(slots, 0);
  headerHolds_ = ParseAll(content, [&](const Entry& e, std::string_view, std::string_view) {
    ++lines_;
    Insert(e);
  });
  if (!headerHolds_) {
    entries_.clear();
    slots_.clear();
    lines_ = 0;
  }
}

const CopyRecord* CopyRecords::Find(std::string_view rel) const {
  if (entries_.empty()) return nullptr;
  const size_t i = SlotOf(std::hash<std::string_view>()(rel));
  if (slots_[i] == 0) return nullptr;
  const Entry& e = entries_[slots_[i] - 1];
  return e.ambiguous || e.check != Fnv1a(rel) ? nullptr : &e.record;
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
      // A line torn by a kill ends without LF: the new one starts a line of its own.
      const std::string data = endsInLf_ ? line : "\n" + line;
      fs_.WriteAt(path_, size_, data, nullptr);
      size_ += data.size();
      endsInLf_ = true;
    }
    ++lines_;
    ++puts_;
  } catch (const ErrorValue&) {
    broken_ = true;
  }
}

void CopyRecords::Rewrite(std::string content) {
  fs_.ReplaceFileAtomically(path_, content, nullptr);
  headerHolds_ = true;
  endsInLf_ = true;
  size_ = content.size();
}

void CopyRecords::Compact(const std::function<bool(std::string_view rel)>& keep, bool always) {
  if (broken_ || !headerHolds_) return;
  // Without a path to drop, only lines written over make the file long.
  if (!always && lines_ <= 2 * (entries_.size() + puts_) + kCompactSlack) return;
  try {
    std::string content;
    if (!fs_.ReadWholeFile(path_, content, nullptr)) return;
    std::vector<Parsed> lines;
    if (!ParseAll(content, [&](const Entry&, std::string_view rel, std::string_view line) {
          lines.push_back({std::string(rel), std::string(line)});
        }))
      return;
    // The last line of each path, in the order of those lines.
    std::unordered_map<std::string_view, size_t> latest;
    latest.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) latest[lines[i].rel] = i;
    std::string out = HeaderLine();
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (latest[lines[i].rel] != i || !keep(lines[i].rel)) continue;
      out += lines[i].line;
      if (out.back() != '\n') out += '\n';
      ++kept;
    }
    if (!always && lines.size() <= 2 * kept + kCompactSlack) return;
    if (kept == lines.size()) return;
    Rewrite(std::move(out));
    lines_ = kept;
  } catch (const ErrorValue&) {
    broken_ = true;
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tess
