/*
 * Turns the text of a profile into places and looks values up by them, without copying the text.
 * ParseLine classifies one line. Index::Build runs it over a whole text and fills one KeyTable per
 * section, while SectionScan runs it over text that arrives in pieces and keeps no index. Both
 * lookups end in ReadSpan, which shapes the stored bytes into the value a reader gets. The index
 * holds offsets only, so each lookup needs the same content that the offsets were taken from.
 */
#include "profiles/profile_grammar.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/casefold.h"
#include "platform/paths.h"

namespace tess {

// The test for empty comes first because front and back need a character. "a;b" and "a b" pass,
// since ";" and "[" change a line's meaning only at its start and inner blanks survive trimming.
bool IsStorableKey(const std::string& key) {
  if (key.empty()) return false;
  if (grammar::IsBlank(key.front()) || grammar::IsBlank(key.back())) return false;
  if (key.front() == '[' || key.front() == ';') return false;
  return key.find_first_of("=\r\n") == std::string::npos;
}

std::string FolderKeyOf(const std::string& relativePath) {
  return ParentPart(relativePath) + std::string(kSepStr);
}

namespace grammar {

// Text of blanks alone gives an empty span at end: two spaces give {2, 2}. The second loop stops
// at begin, so the span never turns negative.
std::pair<size_t, size_t> TrimSpan(std::string_view text, size_t begin, size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return {begin, end};
}

std::string TrimmedName(std::string_view name) {
  const auto [b, e] = TrimSpan(name, 0, name.size());
  return std::string(name.substr(b, e - b));
}

// Offsets are into content, not into the line. For "  k = v " at offset 0 the name is [2, 3) and
// the value [6, 7).
ParsedLine ParseLine(std::string_view content, const LineSpan& line) {
  ParsedLine out;
  size_t first = line.start;
  while (first < line.end && IsBlank(content[first])) ++first;
  if (first == line.end) return out;
  if (content[first] == '[') {
    // A header without "]" takes its name up to the line's end, and text after the first "]" is
    // ignored.
    size_t close = first + 1;
    while (close < line.end && content[close] != ']') ++close;
    out.kind = LineKind::kSection;
    std::tie(out.nameBegin, out.nameEnd) = TrimSpan(content, first + 1, close);
    return out;
  }
  if (content[first] == ';') return out;
  // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". "=x" is an entry with
  // an empty key.
  const void* eq = std::memchr(content.data() + first, '=', line.end - first);
  if (!eq) return out;
  const size_t eqPos = static_cast<size_t>(static_cast<const char*>(eq) - content.data());
  out.kind = LineKind::kEntry;
  std::tie(out.nameBegin, out.nameEnd) = TrimSpan(content, first, eqPos);
  std::tie(out.valueBegin, out.valueEnd) = TrimSpan(content, eqPos + 1, line.end);
  return out;
}

std::string_view ReadSpan(std::string_view raw) {
  // The size test keeps a lone quote as it is, because one character would otherwise count as both
  // ends. Only one pair goes, and before the length is measured, so the quotes do not use up the
  // limit.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
      raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (raw.size() <= kMaxValueBytes) return raw;
  size_t cut = kMaxValueBytes;
  // Continuation bytes have the form 10xxxxxx. If the byte at the cut is not one, no character is
  // split there and the cut stays.
  auto cont = [&](size_t i) { return (static_cast<unsigned char>(raw[i]) & 0xC0) == 0x80; };
  if (cont(cut)) {
    // Back up to the lead byte of the character that the cut would split, when that
    // character is well formed; bytes that are not UTF-8 are cut where they are.
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && cont(lead)) --lead;
    const auto b = static_cast<unsigned char>(raw[lead]);
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (b >= 0xF5) len = 0;
    // Example: a three-byte character at 258 to 260 has its lead at 258, and 258 + 3 is past the
    // cut of 259, so the cut moves to 258 and the character is dropped whole.
    if (len != 0 && lead + len > cut && lead + len <= raw.size()) {
      bool whole = true;
      for (size_t i = lead + 1; i < lead + len; ++i) whole = whole && cont(i);
      if (whole) cut = lead;
    }
  }
  return raw.substr(0, cut);
}

void FoldInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // One byte outside ASCII hands the whole text to FoldCase, which replaces what was folded so
    // far.
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = FoldCase(text);
      return;
    }
    out[i] = FoldAscii(c);
  }
}

bool EndsInLineEnd(std::string_view content, size_t bodyStart) {
  // A body that is empty, such as a lone byte-order mark, gives false.
  return content.size() > bodyStart && (content.back() == '\n' || content.back() == '\r');
}

bool OnlyBlanksToEnd(std::string_view content, size_t from) {
  for (size_t i = from; i < content.size(); ++i) {
    // A CR or LF is no blank, so any line end after from gives false.
    if (!IsBlank(content[i])) return false;
  }
  return true;
}

bool StaysOneTrimmedLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) return false;
  return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

namespace {

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// FNV-1a of the folded form of name.
uint32_t FoldedHash(std::string_view name) {
  // KeyTable::Find repeats this hash over a name folded beforehand; the constants and the byte
  // order must stay the same in both, or stored keys are no longer found.
  uint32_t h = 2166136261u;
  auto add = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  };
  if (IsAscii(name)) {
    for (const char c : name) add(FoldAscii(c));
  } else {
    for (const char c : FoldCase(name)) add(c);
  }
  return h;
}

// True when name folds to folded.
bool FoldsTo(std::string_view name, std::string_view folded) {
  if (!IsAscii(name)) return FoldCase(name) == folded;
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (FoldAscii(name[i]) != folded[i]) return false;
  return true;
}

// A Slot keeps its offsets in 32 bits, so Add leaves out entries that end past this.
constexpr size_t kMostIndexed = UINT32_MAX;

}  // namespace

// Gives the place in index_ that holds the key, or the free place where it would go. The mask
// needs a size that is a power of two, and the loop ends only because Add keeps at least half the
// places free.
size_t KeyTable::Probe(std::string_view content, std::string_view folded, uint32_t hash) const {
  const size_t mask = index_.size() - 1;
  size_t i = hash & mask;
  while (index_[i] != 0) {
    const Slot& s = slots_[index_[i] - 1];
    if (s.hash == hash && FoldsTo(content.substr(s.nameBegin, s.nameLen), folded)) break;
    i = (i + 1) & mask;
  }
  return i;
}

void KeyTable::Add(std::string_view content, size_t nameBegin, size_t nameEnd, const Entry& e) {
  if (e.valueEnd > kMostIndexed || nameEnd > kMostIndexed) return;
  const std::string_view name = content.substr(nameBegin, nameEnd - nameBegin);
  const std::string folded = IsAscii(name) ? std::string() : FoldCase(name);
  const uint32_t hash = FoldedHash(name);
  // Growth comes before Probe, which needs a table to look in. Sixteen places take eight keys; the
  // ninth, with 9 * 2 > 16, doubles them to 32.
  if ((slots_.size() + 1) * 2 > index_.size()) {
    std::vector<uint32_t>(std::max<size_t>(16, index_.size() * 2)).swap(index_);
    const size_t mask = index_.size() - 1;
    for (size_t k = 0; k < slots_.size(); ++k) {
      // The stored hashes suffice to place the keys again, and no names are compared because the
      // slots already hold distinct keys.
      size_t i = slots_[k].hash & mask;
      while (index_[i] != 0) i = (i + 1) & mask;
      index_[i] = static_cast<uint32_t>(k + 1);
    }
  }
  std::string asciiFolded;
  if (folded.empty()) {
    asciiFolded.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) asciiFolded[i] = FoldAscii(name[i]);
  }
  const size_t i = Probe(content, folded.empty() ? asciiFolded : folded, hash);
  if (index_[i] != 0) return;  // the first entry of a key counts
  slots_.push_back(Slot{static_cast<uint32_t>(nameBegin), static_cast<uint32_t>(name.size()),
                        static_cast<uint32_t>(e.valueBegin), static_cast<uint32_t>(e.valueEnd),
                        hash});
  index_[i] = static_cast<uint32_t>(slots_.size());
}

std::optional<Entry> KeyTable::Find(std::string_view content, std::string_view folded) const {
  // Without slots index_ may be empty too, and Probe would then read outside it.
  if (slots_.empty()) return std::nullopt;
  uint32_t h = 2166136261u;
  for (const char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  const size_t i = Probe(content, folded, h);
  if (index_[i] == 0) return std::nullopt;
  const Slot& s = slots_[index_[i] - 1];
  return Entry{s.valueBegin, s.valueEnd};
}

void Index::Build(std::string_view c) {
  sections.clear();
  sectionIndex.clear();
  lastHeaderStart.reset();
  bodyStart = c.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t current = kNone;  // none before the first section and inside duplicates
  ForEachLine(c, bodyStart, [&](const LineSpan& line) {
    const ParsedLine p = ParseLine(c, line);
    if (p.kind == LineKind::kSection) {
      // Duplicates count here as well: TryHold compares this with a section's own header to learn
      // whether text added at the end of the file would fall into that section.
      lastHeaderStart = line.start;
      std::string folded = FoldCase(c.substr(p.nameBegin, p.nameEnd - p.nameBegin));
      auto [it, inserted] = sectionIndex.try_emplace(std::move(folded), sections.size());
      if (inserted) {
        current = sections.size();
        sections.push_back(Section{line.start, line.next, {}});
      } else {
        // Entries under a repeated header belong to no section: after "[a]", "x=1", "[A]", "y=2"
        // only x is found.
        current = kNone;
      }
      return;
    }
    if (p.kind != LineKind::kEntry || current == kNone) return;
    Section& sec = sections[current];
    // Moves on for repeated keys too, but not for comments or blank lines. In
    // "[a]\r\nx=1\r\n;c\r\n" a new key goes in at offset 10, before the comment.
    sec.insertAt = line.next;
    sec.keys.Add(c, p.nameBegin, p.nameEnd, Entry{p.valueBegin, p.valueEnd});
  });
  for (Section& sec : sections) sec.keys.Shrink();
}

const Section* Index::FindSection(std::string_view section) const {
  auto s = sectionIndex.find(FoldCase(section));
  return s == sectionIndex.end() ? nullptr : &sections[s->second];
}

std::optional<Entry> Index::Find(std::string_view content, std::string_view section,
                                 std::string_view key, const Section** sec) const {
  const Section* found = FindSection(section);
  if (!found) return std::nullopt;
  // Set even when the key is missing, so that a caller can place a new key; left untouched when
  // the section is missing, so callers should start it at null.
  if (sec) *sec = found;
  return found->keys.Find(content, FoldCase(key));
}

SectionScan::SectionScan(std::string_view section, Visit visit, LineVisit everyLine)
    : folded_(FoldCase(TrimmedName(section))),
      visit_(std::move(visit)),
      everyLine_(std::move(everyLine)) {}

void SectionScan::Feed(std::string_view piece) {
  if (!started_) {
    // A mark that the pieces cut is waited for until it is whole or cannot be one.
    const size_t take = std::min(piece.size(), kBom.size() - carry_.size());
    carry_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    const size_t n = carry_.size();
    if (n < kBom.size() && carry_.compare(0, n, kBom, 0, n) == 0) return;
    if (carry_ == kBom) carry_.clear();
    started_ = true;
  }
  // A line that the last piece cut ends in this one (or goes on past it). A CR that ends
  // a piece may have its LF in the next one: the empty line between them is no entry.
  if (!carry_.empty()) {
    const size_t end = piece.find_first_of("\r\n");
    carry_.append(piece.substr(0, end == std::string_view::npos ? piece.size() : end + 1));
    piece.remove_prefix(end == std::string_view::npos ? piece.size() : end + 1);
    // The last line end is sought, not the first, because the bytes held back for the mark may
    // contain line ends of their own.
    const size_t last = carry_.find_last_of("\r\n");
    if (last == std::string::npos) return;
    TakeLines(std::string_view(carry_).substr(0, last + 1));
    carry_.erase(0, last + 1);
  }
  const size_t last = piece.find_last_of("\r\n");
  if (last != std::string_view::npos) TakeLines(piece.substr(0, last + 1));
  // Here either carry_ is empty or the piece is used up, so two separate remainders are never
  // joined. With "ke" carried, the piece "y=1\nk2" completes "key=1" and leaves "k2".
  carry_.append(piece.substr(last == std::string_view::npos ? 0 : last + 1));
}

void SectionScan::Finish() {
  if (!started_) {
    if (carry_ == kBom) carry_.clear();
    started_ = true;
  }
  TakeLines(carry_);
  carry_.clear();
}

// The views handed to the visits point into the piece or carry_, so they hold only during the
// call.
void SectionScan::TakeLines(std::string_view c) {
  ForEachLine(c, 0, [&](const LineSpan& line) {
    const ParsedLine p = ParseLine(c, line);
    std::optional<std::string_view> key;
    if (p.kind == LineKind::kSection) {
      FoldInto(c.substr(p.nameBegin, p.nameEnd - p.nameBegin), name_);
      // Any later header ends the section, and seen_ keeps a second one of the same name from
      // opening it again.
      inSection_ = !seen_ && name_ == folded_;
      seen_ = seen_ || inSection_;
    } else if (p.kind == LineKind::kEntry && inSection_) {
      key = c.substr(p.nameBegin, p.nameEnd - p.nameBegin);
      if (visit_) visit_(*key, ReadSpan(c.substr(p.valueBegin, p.valueEnd - p.valueBegin)));
    }
    if (everyLine_) everyLine_(c.substr(line.start, line.next - line.start), key);
  });
}

std::optional<std::string_view> ValueOf(std::string_view content, const Index& index,
                                        std::string_view section, std::string_view key) {
  // The result points into content and lives no longer than it.
  const auto e = index.Find(content, TrimmedName(section), TrimmedName(key));
  if (!e) return std::nullopt;
  return ReadSpan(content.substr(e->valueBegin, e->valueEnd - e->valueBegin));
}

}  // namespace grammar
}  // namespace tess
