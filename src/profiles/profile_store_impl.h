#pragma once
// The profile store's state, shared by its reading half (profile_store.cpp), its writing
// half (profile_write.cpp) and its batches (profile_batch.cpp): the parsed copies of the
// files it read, the lines it holds for a batch, and what it knows of other writers.

#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/casefold.h"
#include "platform/paths.h"
#include "profiles/profile_grammar.h"
#include "profiles/profile_store.h"
#include "profiles/stray_cut.h"

namespace tess {

struct ProfileStore::Impl {
  using Entry = grammar::Entry;
  using Section = grammar::Section;
  // A file's text with its index.
  struct Model : grammar::Index {
    std::string content;
    FileIdentity id;
    // Lets the file system vouch that the file is unchanged without a look at it.
    FileSystem::ChangeTicket ticket;
    // The text's end is no save caught half done: the store wrote it whole, or it stopped
    // mid-line and stayed so over a wait (a file edited by hand without a final line end).
    bool endKnownWhole = false;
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
  // Writes are batched (BeginBatch), and the lines held for the batch: in the parsed copy
  // of path from offset from on, not yet on disk, with what wrote them, so that they can
  // be written again into a file replaced meanwhile.
  bool batching = false;
  bool reapplying = false;  // no line is held while a batch's lines are written again
  struct HeldLine {
    std::string section, key, value;
  };
  struct Held {
    std::string path;
    size_t from = 0;
    std::chrono::steady_clock::time_point since;
    std::vector<HeldLine> lines;
  } held;
  // Writes and deletions asked of the store so far (a scan's stamps hold until the next).
  uint64_t writes = 0;
  // Most recently used first.
  std::list<std::pair<std::string, Model>> cache;
  // For reads of anything but a file's stamp (the roots, the drive, folder flags) while
  // no parsed copy of the file is kept: the file without the file stamp lines of section
  // "Tessarine", which a large profile is nearly all of.
  std::optional<std::pair<std::string, Model>> light;
  // For the stamp reads, one per listed file: the path of the last current name, and
  // buffers reused from read to read.
  std::string stampName, stampPath, foldedKey;
  const std::string foldedStampSection = FoldCase(kStampSection);

  explicit Impl(FileSystem& f) : fs(f) {}

  static void Parse(Model& m) { m.Build(m.content); }

  // The parsed file at path, re-read when its identity changed; null when it does not
  // exist. unreadable is set when the file exists but cannot be read.
  Model* Load(const std::string& path, bool* unreadable);

  // The file at path without its file stamps (see light), read in pieces; null when it
  // cannot be read so (missing, unreadable, changed while read): Load decides then.
  const Model* LoadLight(const std::string& path);
  // The file at path handed to lines in pieces, then its end. True when it was read
  // whole as one file with one identity (id, from before the read). Raises what lines
  // raises.
  bool ScanInPieces(const std::string& path, size_t pieceBytes, grammar::SectionScan& lines,
                    FileIdentity& id);
  // True while path is still the file of identity id: the file system's word (ticket),
  // else one look.
  bool StillTheFile(const std::string& path, FileSystem::ChangeTicket& ticket,
                    const FileIdentity& id);

  // Drops the least recently used parsed copy beyond kMaxCachedFiles, never the one that
  // holds a batch's lines.
  void TrimCache();

  // Holds the write in the batch when it is a new key at the end of the file's last
  // section (or a line the batch holds, same length); false when it goes as usual.
  bool TryHold(const std::string& path, const std::string& section, const std::string& key,
               const std::string& value);
  // True when the held lines are due to go: enough of them, or the first one old enough.
  bool HeldDue() const;
  // Writes the held lines in one positioned write into the file they were computed for,
  // or, when that file was replaced or written by another meanwhile, one by one into the
  // file as it is now. Raises as Write; the lines are no longer held either way.
  void FlushHeld();

  void Forget(const std::string& path) {
    cache.remove_if([&](const auto& e) { return e.first == path; });
  }

  // Stores a model for text that was just written in whole.
  void Remember(const std::string& path, std::string content, const FileIdentity& id);

  std::string Read(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& def);

  // Read(path, kStampSection, key, "") into outs[i] for each of count keys, after one
  // look at the file, without a copy of the path, section or keys on the way (the keys
  // are trimmed here). Never raises.
  void ReadStamps(const std::string& name, const std::string& programFolder,
                  const std::string* keys, size_t count, std::string* outs);

  void Write(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value);

  // A change to the file read as was by someone else: saved in place (the same file, other
  // content) it makes the next writes whole; a new file renamed over the old one (the
  // usual save) needs nothing more than the check each positioned write makes. (Two saves
  // by rename between two looks may hand the first file's freed inode number back: that
  // costs a needless wait, nothing more.)
  void NoteForeign(const FileIdentity& was, const FileIdentity& now) {
    if (was.device == now.device && was.inode == now.inode && was != now)
      foreignSeen = std::chrono::steady_clock::now();
  }

  // True while a change by someone else is recent (see kForeignWindow).
  bool ForeignLately() const;

  // Waits until path keeps one identity over kSettlePause (or gives up after
  // kMostSettleChecks pauses: the whole write by rename cannot tear a line either way).
  void Settle(const std::string& path);

  // Writes data at offset of the file that m was read from. False, with nothing written
  // to the file now at path, when that is another file.
  bool PositionedWrite(Model& m, const std::string& path, size_t offset, std::string_view data);

  // LooksHalfSaved for m, with the stray write when it went to path.
  bool LooksMidSave(const std::string& path, const Model& m) const {
    StrayBytes w;
    if (stray && stray->path == path) w = StrayBytes{stray->at, stray->data};
    return LooksHalfSaved(m.content, m.bodyStart, stray && stray->path == path ? &w : nullptr);
  }

  // One try of Write. False when the file was replaced between its read and the write.
  bool WriteChecked(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

  void Delete(const std::string& path, const std::string& section,
              const std::vector<std::string>& keys);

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
      m->sections[s->second].keys.ForEach(c, [&](std::string_view key, const Entry& e) {
        if (EndsWithSep(key)) return true;
        if (grammar::ReadSpan(c.substr(e.valueBegin, e.valueEnd - e.valueBegin)).empty()) return true;
        return visit(key);
      });
      return true;
    } catch (...) {
      Forget(path);
      return false;
    }
  }

  bool HasFileStamps(const std::string& path);

  size_t FileStampCount(const std::string& path);

  std::vector<std::string> FileStampKeys(const std::string& path);
};

}  // namespace tess
