/*
 * Turns the form of a drive copy into a few lines of text and back, and settles before a run
 * whether that form and the profile's key agree. Reading is strict: a line that is neither empty
 * nor well formed raises an error instead of being skipped. The writer and the parser mirror each
 * other, so a change to the text on one side needs the same change on the other, or fresh records
 * come back as damaged. The check before a run looks at the record first, then at the key, and
 * only then calls the cipher component.
 */
#include "engine/cipher_drive.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr std::string_view kFirstLine = "Tessarine cipher ";
constexpr const char* kCr = "\r";
constexpr const char* kNoRun = "同期は行いません。";

// Writes the high half of each byte first, in lower case: 0x3f becomes "3f". FromHex accepts no
// upper case, so the digits here must stay as they are.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The text must hold exactly two digits per byte, so a shortened salt or check value fails at
// once. A bad digit further on leaves out partly written; callers drop the result on false.
bool FromHex(std::string_view s, uint8_t* out, size_t n) {
  if (s.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; ++i) {
    const int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string FormText(const CipherForm& f) {
  if (!f.encrypted) return "plain";
  return "argon2id," + std::to_string(f.params.opsLimit) + "," + std::to_string(f.params.memLimit) +
         "," + Hex(f.params.salt.data(), f.params.salt.size()) + "," +
         Hex(f.check.data(), f.check.size());
}

// Keeps empty parts: "a,,b" gives three, and text that ends in the separator gives a last empty
// one. The result thus has at least one part. The parts point into s, whose text must outlive
// them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool ParseNumber(std::string_view s, uint64_t& v) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64 (about 1.8e19),
  // so the sum below cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool ParseForm(std::string_view s, CipherForm& f) {
  if (s == "plain") {
    f = CipherForm{};
    return true;
  }
  const auto parts = Split(s, ',');
  uint64_t ops = 0, mem = 0;
  // The count is checked against 32 bits before the cast below narrows it; a larger number makes
  // the record damaged instead of quietly wrapping to a smaller cost. On failure f may already
  // hold a new salt.
  if (parts.size() != 5 || parts[0] != "argon2id" || !ParseNumber(parts[1], ops) ||
      ops > UINT32_MAX || !ParseNumber(parts[2], mem) ||
      !FromHex(parts[3], f.params.salt.data(), f.params.salt.size()) ||
      !FromHex(parts[4], f.check.data(), f.check.size()))
    return false;
  f.encrypted = true;
  f.params.opsLimit = static_cast<uint32_t>(ops);
  f.params.memLimit = mem;
  return true;
}

std::string RecordPath(const std::string& removableRoot) {
  return WithSep(removableRoot) + kCipherRecordName;
}

[[noreturn]] void Refuse(int32_t number, const std::string& text) {
  throw ErrorValue(number, kProductName, text);
}

}  // namespace

std::optional<CipherRecord> ReadCipherRecord(FileSystem& fs, const std::string& removableRoot) {
  std::string text;
  if (!fs.ReadWholeFile(RecordPath(removableRoot), text, nullptr)) return std::nullopt;
  std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.empty() || lines[0].substr(0, kFirstLine.size()) != kFirstLine)
    RaiseCipherError(kErrCipherDamaged);
  // The words matched but the number did not: "Tessarine cipher 2" is reported as a newer format,
  // while a file with another beginning was already reported as damaged above.
  if (lines[0] != std::string(kFirstLine) + "1") RaiseCipherError(kErrCipherNewerFormat);
  CipherRecord r;
  bool state = false, to = false, from = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The writer ends its last line with a newline, so Split yields an empty last part here.
    if (line.empty()) continue;
    if (line == "state=encrypted" || line == "state=rewriting") {
      r.rewriting = line == "state=rewriting";
      state = true;
    } else if (line.substr(0, 3) == "to=" && ParseForm(line.substr(3), r.to)) {
      to = true;
    } else if (line.substr(0, 5) == "from=" && ParseForm(line.substr(5), r.from)) {
      from = true;
    } else {
      RaiseCipherError(kErrCipherDamaged);
    }
  }
  // A from line must be there exactly while rewriting. A finished record must name an encrypted
  // form, because a finished plain copy is marked by having no record; "state=encrypted" with
  // "to=plain" is therefore damaged.
  if (!state || !to || from != r.rewriting || (!r.rewriting && !r.to.encrypted))
    RaiseCipherError(kErrCipherDamaged);
  return r;
}

void WriteCipherRecord(FileSystem& fs, const std::string& removableRoot, const CipherRecord& r) {
  std::string text = std::string(kFirstLine) + "1\n";
  text += r.rewriting ? "state=rewriting\n" : "state=encrypted\n";
  text += "to=" + FormText(r.to) + "\n";
  if (r.rewriting) text += "from=" + FormText(r.from) + "\n";
  fs.ReplaceFileAtomically(RecordPath(removableRoot), text, nullptr);
}

void DeleteCipherRecord(FileSystem& fs, const std::string& removableRoot) {
  const std::string path = RecordPath(removableRoot);
  FileIdentity id;
  if (fs.StatIdentity(path, id)) fs.DeleteFile(path);
}

std::string RewriteCommandFor(const std::string& profile) {
  return "tessarine-cli --rewrite-drive " + profile;
}

void OpenCipherDrive(EngineContext& ctx, const std::string& removableRoot, bool driveEmpty,
                     bool checkOnly) {
  const std::string command = RewriteCommandFor(ctx.Profile.CurrentName());
  const std::optional<CipherRecord> record = ReadCipherRecord(ctx.FileSys, removableRoot);
  // Comes before any look at the key: a half re-written copy holds files of two forms, so neither
  // a key nor the lack of one fits it.
  if (record && record->rewriting) {
    Refuse(kErrCipherRewriting, "リムーバブルのファイルの書き換えが終わっていません。" +
                                    std::string(kNoRun) + kCr +
                                    "次のコマンドで書き換えを終えてください： " + command);
  }
  if (ctx.CryptKey.empty()) {
    if (record) {
      Refuse(kErrCipherMix,
             "リムーバブルのファイルは暗号化されていますが、このプロファイルには鍵がありません。" +
                 std::string(kNoRun) + kCr +
                 "暗号化をやめるには、鍵を入れたまま次のコマンドで書き換えてください： " +
                 command);
    }
    return;
  }
  // An empty key was dealt with above and means a plain copy; a key text that is blank without
  // being empty is an error, not a wish for plain files.
  if (IsBlankKeyText(ctx.CryptKey)) RaiseCipherError(kErrCipherBlankKey);
  if (!ctx.Cipher) return;
  try {
    ctx.Cipher->OpenDrive(ctx.FileSys, removableRoot, driveEmpty, !checkOnly);
  } catch (const ErrorValue& e) {
    // Only the mix error is worded anew, since OpenDrive is not told the profile's name and cannot
    // give the command. Other errors, such as a wrong key, pass through unchanged.
    if (e.Number() != kErrCipherMix) throw;
    Refuse(kErrCipherMix,
           "リムーバブルのファイルは暗号化されていません。暗号化したファイルと混ぜないため、" +
               std::string(kNoRun) + kCr +
               "暗号化するには次のコマンドでリムーバブルのファイルを書き換えてください： " +
               command);
  }
}

bool DriveCopyWantsKey(FileSystem& fs, const std::string& removableRoot) noexcept {
  try {
    return ReadCipherRecord(fs, removableRoot).has_value();
  } catch (...) {
    return true;
  }
}

bool ProfileLiesOnDrive(FileSystem& fs, const std::string& profilePath,
                        const std::string& removableRoot) {
  // Both paths are resolved first, so a folder reached through a link counts by where it really
  // lies. The profile's folder is inspected, not the profile file itself.
  std::string folder, root;
  EntryInfo a, b;
  return fs.RealPath(FolderPartWithSep(profilePath), folder) && fs.RealPath(removableRoot, root) &&
         fs.InspectEntry(folder, a) && fs.InspectEntry(root, b) && a.device == b.device;
}

}  // namespace tess
