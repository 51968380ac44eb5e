#pragma once
// The line grammar of profile files, with values in and out and no file system: how the
// text splits into lines (CR, LF or CR LF; the last line may have no line end), what a
// line is (a section header "[name]", an entry "key=value", or anything else, which the
// reader passes over: a comment starting with ";", a blank line, text without "="), how
// names and values are trimmed, and how a stored value reads back (one pair of enclosing
// quotes removed, cut at 259 bytes on a character boundary). A byte-order mark at the
// start of the file is no part of its first line. Names are compared without regard to
// case, and only the first section of a name and the first key of a name in it count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tess {

// Longest stored value (UTF-8 bytes) that is read back whole.
inline constexpr size_t kMaxValueBytes = 259;

// True when key, written as a line "key=value", reads back as the same key: no "=",
// CR or LF in it, no blank (space, tab) at either end, not empty, and it does not start
// with "[" or ";".
bool IsStorableKey(const std::string& key);

// The folder exclusion key of a relative file path: its parent part followed by the
// separator ("sub/" for "sub/b.txt", "/" for "a.txt").
std::string FolderKeyOf(const std::string& relativePath);

namespace grammar {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";
// What the store ends the lines it writes with.
inline constexpr std::string_view kLineEnd = "\r\n";

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) of text with blanks removed at both ends.
std::pair<size_t, size_t> TrimSpan(std::string_view text, size_t begin, size_t end);

// A section or key name as the file holds it: the reader drops blanks at both ends, so a
// name passed with blanks means the name without them, for reads and writes alike.
std::string TrimmedName(std::string_view name);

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
    if (next < n && d[next] == '\r') {
      ++next;
      if (next < n && d[next] == '\n') ++next;
    } else if (next < n && d[next] == '\n') {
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

// What the line of content at line is.
ParsedLine ParseLine(std::string_view content, const LineSpan& line);

// The value as a read returns it: one pair of enclosing quotes removed, then at most
// kMaxValueBytes bytes, not cut inside a UTF-8 character.
std::string_view ReadSpan(std::string_view raw);

// FoldCase(text) into out, reusing its buffer when text is ASCII (nearly every key).
void FoldInto(std::string_view text, std::string& out);

// True when the body of content (from bodyStart) is not empty and ends in a line end.
bool EndsInLineEnd(std::string_view content, size_t bodyStart);

// True when only blanks follow offset from up to the end of content: the line that holds
// from is the last one and has no line end.
bool OnlyBlanksToEnd(std::string_view content, size_t from);

// Text that, written as a name or value, reads back as one line with the same span.
bool StaysOneTrimmedLine(std::string_view s);

// Where the lines of a profile's text are, by section and key.
struct Entry {
  size_t valueBegin, valueEnd;  // trimmed value as stored
};

// The keys of one section, each with its first entry, found by name without regard to
// case. Names are held as places in the file's text, which the table is given with every
// call, so that a profile of many stamps keeps its keys once (in its text), with about
// 30 bytes a key beside it. Text past 4 GiB is not indexed.
class KeyTable {
 public:
  // Adds the entry of the key named content[nameBegin, nameEnd), unless the table holds
  // that key already.
  void Add(std::string_view content, size_t nameBegin, size_t nameEnd, const Entry& e);
  // The entry of the key whose folded form (FoldCase) is folded.
  std::optional<Entry> Find(std::string_view content, std::string_view folded) const;
  size_t Size() const { return slots_.size(); }
  // Calls f(name, entry) for every key in the order added, name as content holds it,
  // until f returns false.
  template <class F>
  void ForEach(std::string_view content, F&& f) const {
    for (const Slot& s : slots_) {
      if (!f(content.substr(s.nameBegin, s.nameLen), Entry{s.valueBegin, s.valueEnd})) return;
    }
  }
  // Gives back what growth left unused.
  void Shrink() { slots_.shrink_to_fit(); }

 private:
  struct Slot {
    uint32_t nameBegin, nameLen, valueBegin, valueEnd, hash;
  };
  // Open addressing over positions + 1 in slots_ (0: free), at most half full.
  size_t Probe(std::string_view content, std::string_view folded, uint32_t hash) const;
  std::vector<Slot> slots_;
  std::vector<uint32_t> index_;
};

struct Section {
  size_t headerStart = 0;
  // Where a new key goes: just after the last entry line (or the header line).
  size_t insertAt = 0;
  KeyTable keys;
};
struct Index {
  size_t bodyStart = 0;           // after a byte-order mark
  std::vector<Section> sections;  // first occurrence of each name, file order
  std::unordered_map<std::string, size_t> sectionIndex;  // folded name -> sections
  std::optional<size_t> lastHeaderStart;  // of any section header, duplicates included

  // Indexes content afresh.
  void Build(std::string_view content);
  // The section of that name (trimmed, any case), or null.
  const Section* FindSection(std::string_view section) const;
  // The key's first entry in the section; *sec is set to the section when it exists and
  // sec is not null.
  std::optional<Entry> Find(std::string_view content, std::string_view section,
                            std::string_view key, const Section** sec = nullptr) const;
};

// The entries of one section of a text that comes in pieces (a large file read a piece at
// a time), found line by line as Index::Build finds them, without the text kept: a line
// that a piece cuts is taken whole with the next piece. Only the first section of the
// name counts; every entry line in it is given, also one whose key came before (a read
// takes the first of a key, in any case).
class SectionScan {
 public:
  // key: the entry's key, trimmed; value: as a read gives it (ReadSpan).
  using Visit = std::function<void(std::string_view key, std::string_view value)>;
  // Every line of the text after a byte-order mark, with its line end; key: the entry's
  // key, trimmed, when the line is an entry of the section.
  using LineVisit = std::function<void(std::string_view line, std::optional<std::string_view> key)>;
  // section: the name, trimmed, in any case. Either visit may be empty.
  SectionScan(std::string_view section, Visit visit, LineVisit everyLine = {});
  // The next piece of the text. Raises what visit raises.
  void Feed(std::string_view piece);
  // The end of the text: its last line, when it has no line end. Raises as Feed.
  void Finish();

 private:
  // Lines that are whole, the last with its line end.
  void TakeLines(std::string_view lines);

  std::string folded_;     // the section's name, folded
  Visit visit_;
  LineVisit everyLine_;
  std::string carry_;      // what came of the text after its last whole line
  std::string name_;       // a section header's name, folded (buffer reused)
  bool started_ = false;   // a byte-order mark at the start was looked for
  bool inSection_ = false;
  bool seen_ = false;      // the section's first header was met
};

// The value under key in section of content indexed by index, as a read gives it; empty
// when there is none.
std::optional<std::string_view> ValueOf(std::string_view content, const Index& index,
                                        std::string_view section, std::string_view key);

}  // namespace grammar
}  // namespace tess
