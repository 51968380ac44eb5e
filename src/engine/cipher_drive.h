#pragma once
// What a drive copy holds, plain or encrypted, kept in a hidden record in the removable
// root: a drive copy is one or the other, never a mix, and turning a key on, off or to
// another key re-writes it (cipher_rewrite.h). The record holds no key: only the KDF
// parameters, the salt and the key check value of the key that encrypted the copy.
//
//   Tessarine cipher 1
//   state=encrypted | rewriting
//   to=argon2id,<ops>,<mem>,<salt hex>,<check hex>  | to=plain
//   from=...                                        (while rewriting)

#include <optional>
#include <string>

#include "engine/context.h"
#include "platform/file_crypto.h"
#include "platform/filesystem.h"

namespace tess {

inline constexpr const char* kCipherRecordName = ".tessarine-cipher";
inline constexpr int32_t kErrCipherMix = static_cast<int32_t>(0x80040015u);
inline constexpr int32_t kErrCipherRewriting = static_cast<int32_t>(0x80040016u);

// One form of a drive copy.
struct CipherForm {
  bool encrypted = false;
  KdfParams params;
  KeyCheck check{};
  bool operator==(const CipherForm&) const = default;
  static CipherForm Of(const CipherKey& key) { return {true, key.Params(), key.Check()}; }
};

struct CipherRecord {
  bool rewriting = false;
  CipherForm to;    // what the copy is (or, while rewriting, becomes)
  CipherForm from;  // while rewriting: what it was
};

// The record of the drive copy under removableRoot; empty when there is none (a plain
// copy). Raises kErrCipherNewerFormat for a record of a newer version,
// kErrCipherDamaged for one that does not parse.
std::optional<CipherRecord> ReadCipherRecord(FileSystem& fs, const std::string& removableRoot);
// Replaces the record (atomically). Raises the mapped error.
void WriteCipherRecord(FileSystem& fs, const std::string& removableRoot, const CipherRecord& r);
// Removes the record; nothing when there is none. Raises the mapped error.
void DeleteCipherRecord(FileSystem& fs, const std::string& removableRoot);

// The command that re-writes the drive copy of profile, for messages.
std::string RewriteCommandFor(const std::string& profile);

// Before a run changes anything: refuses a drive copy whose form is not the profile's
// (kErrCipherMix: encrypted without a key, plain with one, the component raising it
// for the latter; kErrCipherRewriting: a
// re-write that has not finished), a blank key (kErrCipherBlankKey) and a wrong one
// (kErrCipherWrongKey), each message naming what to do. With a key and no component,
// does nothing: the transfers fail with 91. driveEmpty: the run listed no removable
// file, so a key may start an encrypted copy there (its record is written unless
// checkOnly).
void OpenCipherDrive(EngineContext& ctx, const std::string& removableRoot, bool driveEmpty,
                     bool checkOnly);

// The size a plain file of size bytes takes on the drive in the run of ctx: itself, or
// enciphered with the cipher's growth. Drive size limits (FAT32's 4 GiB - 1) are
// checked against this.
inline uint64_t SizeOnDrive(const EngineContext& ctx, uint64_t size) {
  return ctx.CryptKey.empty() ? size : size + CipherGrowth(size);
}

// True when a run of the drive copy under removableRoot needs a key text although the
// profile holds none: the copy is encrypted or half re-written (a profile kept on the
// drive never holds its key). Never raises; a record that cannot be read gives true, so
// that the run itself says what is wrong with it.
bool DriveCopyWantsKey(FileSystem& fs, const std::string& removableRoot) noexcept;

// True when the profile file at profilePath lies on the file system of removableRoot:
// a key is then never written into it. False when either cannot be inspected.
bool ProfileLiesOnDrive(FileSystem& fs, const std::string& profilePath,
                        const std::string& removableRoot);

}  // namespace tess
