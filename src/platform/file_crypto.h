#pragma once
// Files enciphered for a removable drive: libsodium's secretstream
// (XChaCha20-Poly1305) in chunks of 64 KiB, the last one tagged final, under a key
// derived from a key text with Argon2id. Each enciphered file tells how it was made:
//
//   magic "TSRNCRYP" (8) | version 1 (1) | KDF: 2 = Argon2id (1) | 2 reserved zero bytes
//   | ops limit (u32 LE) | memory limit in bytes (u64 LE) | salt (16)
//   | key check value (16) | secretstream header (24)
//
// then the chunks, each its ciphertext and 17 bytes of tag; an empty file has one empty
// final chunk. The first 56 bytes are authenticated as the first chunk's additional
// data, so a header that was altered fails like the content.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tess {

inline constexpr uint64_t kCipherChunkBytes = 64 * 1024;
inline constexpr uint64_t kCipherHeaderBytes = 80;
inline constexpr uint64_t kCipherTagBytes = 17;
inline constexpr uint8_t kCipherVersion = 1;

// Errors of the cipher, each with its Japanese description.
inline constexpr int32_t kErrCipherWrongKey = static_cast<int32_t>(0x80040010u);
inline constexpr int32_t kErrCipherNotEncrypted = static_cast<int32_t>(0x80040011u);
inline constexpr int32_t kErrCipherDamaged = static_cast<int32_t>(0x80040012u);
inline constexpr int32_t kErrCipherNewerFormat = static_cast<int32_t>(0x80040013u);
inline constexpr int32_t kErrCipherBlankKey = static_cast<int32_t>(0x80040014u);

// Raises number with the cipher's description of it.
[[noreturn]] void RaiseCipherError(int32_t number);

using CipherSalt = std::array<uint8_t, 16>;
using KeyCheck = std::array<uint8_t, 16>;

// What Argon2id is given besides the key text.
struct KdfParams {
  uint32_t opsLimit = 0;
  uint64_t memLimit = 0;
  CipherSalt salt{};
  bool operator==(const KdfParams&) const = default;
};

// The cost of a new derivation: the default is libsodium's interactive level; tests
// take the minimum.
struct KdfCost {
  uint32_t opsLimit;
  uint64_t memLimit;
};
KdfCost DefaultKdfCost();
KdfCost MinimumKdfCost();

// Cost with a fresh random salt.
KdfParams NewKdfParams(KdfCost cost);

// A key derived from a key text, wiped from memory when it goes.
class CipherKey {
 public:
  // Raises kErrCipherBlankKey for a text that is empty or blanks only, and
  // kErrCipherNewerFormat for parameters outside what this build derives with.
  CipherKey(std::string_view keyText, const KdfParams& params);
  ~CipherKey();
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;

  const KdfParams& Params() const { return params_; }
  const KeyCheck& Check() const { return check_; }
  const unsigned char* Bytes() const { return key_.data(); }

 private:
  KdfParams params_;
  KeyCheck check_{};
  std::array<unsigned char, 32> key_{};
};

// True for a text that cannot be a key: empty, or blanks (space, tab, CR, LF) only.
bool IsBlankKeyText(std::string_view keyText);

// What the start of a file says about it.
enum class FileForm { Plain, Encrypted, NewerVersion };
struct CipherHeaderInfo {
  FileForm form = FileForm::Plain;
  KdfParams params;
  KeyCheck check{};
};
// Reads the header of path (Plain for a file too short for one or without the magic).
// Raises the mapped error when the file cannot be opened or read.
CipherHeaderInfo ReadCipherHeader(const std::string& path);

// Writes source into target as from gives it (nullptr: plain) the way to gives it
// (nullptr: plain): through a hidden temporary file beside target, flushed, renamed over
// target only after the whole source was read and (when enciphered) its last chunk
// authenticated; nothing of target changes before. inPlace: the re-write of a file by
// itself (source and target the same path), which keeps its access and last-write times
// and is flushed before the rename, as no other copy of it exists; a transfer is not (the
// run flushes the drive once at its end).
// Raises kErrCipherNoFolder when target's folder is missing, kErrCipherNotEncrypted,
// kErrCipherNewerFormat, kErrCipherWrongKey (the file's header is not from's key) before
// anything is written, kErrCipherDamaged for content that does not authenticate (a
// flipped byte, a chunk cut off or moved), 55 when the source changed while it was
// read, the mapped error otherwise; the temporary file never stays behind on failure.
void TransformFile(const std::string& source, const std::string& target, const CipherKey* from,
                   const CipherKey* to, bool inPlace);

// The size of the enciphered form of a plain file of size bytes.
constexpr uint64_t EncipheredSize(uint64_t size) {
  const uint64_t chunks = size == 0 ? 1 : (size + kCipherChunkBytes - 1) / kCipherChunkBytes;
  return size + kCipherHeaderBytes + chunks * kCipherTagBytes;
}

}  // namespace tess
