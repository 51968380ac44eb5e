#pragma once
// Profile files: one INI-style UTF-8 file per profile in the program folder, read and
// written with the behaviour of the classic profile-string functions (users edit these
// files by hand). Every call sees the file as it is on disk (in a batch of writes, see
// BeginBatch, as it was at the batch's start, with the batch's lines); a parsed copy is
// kept only while the file's identity (device, inode, size, mtime and ctime) is
// unchanged, looked up on every call unless the file system vouches that the file
// cannot have changed (FileSystem::SurelyUnchanged). For a large file that nothing has
// needed whole yet, reads other than of file stamps keep, the same way, only the file
// less its file stamp lines.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "profiles/profile_grammar.h"

namespace tess {

inline constexpr const char* kPathSection = "Path";
inline constexpr const char* kStampSection = "Tessarine";  // stamps and folder flags
inline constexpr const char* kLocalKey = "Local";
inline constexpr const char* kRemoveKey = "Remove";
inline constexpr const char* kCryptKey = "Crypt";

// programFolder + "/" + name + ".ini"
std::string ProfilePathFor(const std::string& programFolder, const std::string& name);

// The most stamp lines a batch of writes holds before they go to disk together (see
// ProfileStore::BeginBatch): also the most copies that a kill can leave without a stamp.
inline constexpr size_t kBatchLines = 64;

// The most of a profile file that a scan of its stamps reads at once.
inline constexpr size_t kStampScanPiece = size_t{1} << 18;

class ProfileStore {
 public:
  // currentName gives the current profile name at every call (the window's profile
  // combo box text, or a fixed name for the CLI).
  ProfileStore(FileSystem& fs, std::string programFolder,
               std::function<std::string()> currentName);
  ~ProfileStore();

  const std::string& ProgramFolder() const { return programFolder_; }
  std::string CurrentName() const { return currentName_(); }
  // The current profile file's path.
  std::string ProfilePath() const;

  // Section and key names lose their blanks (space, tab) at both ends, as the file's
  // reader drops them; every member below takes them that way.

  // The value under key in section, at most 259 bytes (cut at a character boundary);
  // def when the file, section or key is missing. Never raises.
  std::string ReadProfileValue(const std::string& section, const std::string& key,
                               const std::string& def) noexcept;

  // Stores value under key in section, creating file, section or key as needed.
  // Raises 0x80040000 (source "Tessarine", "長いパスには対応していません。") when the
  // value has 260 bytes or more, 75 when the key is not storable, and the mapped error
  // value when the file system refuses the write; nothing is written then. A file
  // replaced while it is written (an editor saving) is read afresh and written again;
  // one that is still being replaced after 16 tries raises 75. In a batch (BeginBatch)
  // it may raise the error of writing the lines held before it.
  void WriteProfileValue(const std::string& section, const std::string& key,
                         const std::string& value);

  // Batched writes, for a run that writes one stamp per file it copies. Between
  // BeginBatch and EndBatch a write of a new key at the end of the file's last section
  // (a run's usual stamp), or of a key this batch wrote, value of the same length, is
  // held in the store; the held lines go to disk together in one positioned write after
  // 64 of them, at the first write once the oldest is a second old, at FlushBatch or
  // EndBatch, before any other write or deletion, and when the store goes (errors then
  // unreported). The file is looked at, and the change watch read, once per batch
  // instead of once per line; this store's reads see the held lines, other readers see
  // them once written. When the file was replaced or written by someone else before the
  // batch goes, its lines are written again, one by one, into the file as it is then. A
  // process killed meanwhile loses only the lines of the batch in hand: every line
  // written before it began stays, and no line is torn.
  void BeginBatch();
  // Writes the held lines now. Raises as WriteProfileValue; the lines are no longer
  // held then (some may have reached the file).
  void FlushBatch();
  // FlushBatch, and every write goes at once again. Raises as FlushBatch; the batch ends
  // either way.
  void EndBatch();

  // The sync run's own stamp read: section "Tessarine", default "", cut at 259 bytes.
  // Never raises.
  std::string ReadStampText(const std::string& key) noexcept;
  // The same into text, whose buffer is reused (the passes read one stamp per file).
  // Never raises.
  void ReadStampTextInto(const std::string& key, std::string& text) noexcept;
  // The stamps of count keys in one call, as the file is at that moment: texts[i] is what
  // ReadStampTextInto(keys[i]) gives (texts is resized to count, its buffers reused).
  // Never raises.
  void ReadStampTextsInto(const std::string* keys, size_t count,
                          std::vector<std::string>& texts) noexcept;

  // What a scan of the stamps (ScanStamps) saw of the profile file, kept by the caller to
  // tell later whether what it was given still holds (StillAsScanned).
  struct StampScan {
    std::string path;
    FileIdentity id;
    FileSystem::ChangeTicket ticket;
    uint64_t writes = 0;  // this store's writes until the scan
  };
  // Goes through section "Tessarine" of the current profile file in pieces of pieceBytes,
  // without keeping its text or indexing it: visit(key, value) for each entry line of the
  // first section of that name, in file order, the key less its blanks and the value as
  // ReadStampText gives it. A key that comes again, in any case, is given again: only its
  // first counts, as for a read. True when the whole file was read and stayed one file
  // with one identity through the read (scan then describes it); false when it is missing
  // or unreadable or changed meanwhile, when a batch holds lines not yet in the file, or
  // when visit raised (what was given then says nothing). Never raises.
  bool ScanStamps(const grammar::SectionScan::Visit& visit, StampScan& scan,
                  size_t pieceBytes = kStampScanPiece) noexcept;
  // True while the current profile file is the one scan describes, unchanged, and this
  // store has written nothing since: one look at the file, or the file system's word
  // that it is unchanged. Never raises (false then).
  bool StillAsScanned(StampScan& scan) noexcept;
  // Lets go of the parsed copies of the files read so far (a batch's file keeps its
  // copy while it holds lines): the next read reads the file again. Never raises.
  void LetGoOfCopies() noexcept;

  // Removes the lines of these keys from section in one rewrite; missing keys are
  // ignored. Raises the mapped error value when the file system refuses the write, or
  // as FlushBatch.
  void DeleteProfileValues(const std::string& section, const std::vector<std::string>& keys);

  // True when section "Tessarine" holds at least one file stamp: a key that does not
  // end in the separator, with a non-empty value. Never raises.
  bool HasFileStamps() noexcept;
  // How many file stamps the section holds. Never raises (0 then).
  size_t FileStampCount() noexcept;
  // The keys of those file stamps, case-folded (every key look-up ignores case). Never
  // raises (empty then).
  std::vector<std::string> FileStampKeys() noexcept;

 private:
  struct Impl;
  std::string programFolder_;
  std::function<std::string()> currentName_;
  std::unique_ptr<Impl> impl_;
};

// The profile names in folder: the ordinary, non-hidden files whose names match
// "*?.ini" without regard to case, each less its last four characters, in the order the
// folder listing gives (the window sorts them). Raises the listing's error.
std::vector<std::string> ScanProfileNames(FileSystem& fs, const std::string& folder);

// True when name holds a separator or a NUL, so that name + ".ini" would not be a file
// directly in the profile folder.
bool IsRefusedProfileName(const std::string& name) noexcept;

}  // namespace tess
