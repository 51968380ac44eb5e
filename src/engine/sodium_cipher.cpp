/*
 * Keeps the key text and the key derived from it, and encrypts or decrypts files with the derived
 * one. PrepareDrive may start the slow derivation on another thread; OpenDrive then collects that
 * result through KeyFor, or derives on the spot, and checks it against the drive's record. File
 * calls work only after OpenDrive has set derived_, and a new key text needs OpenDrive again.
 */
#include "engine/sodium_cipher.h"

#include <sodium.h>

#include "engine/cipher_drive.h"
#include "platform/error.h"

namespace tess {

namespace {

void Wipe(std::string& s) {
  // clear alone would leave the key's bytes in the buffer.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

SodiumCipher::SodiumCipher(KdfCost cost) : cost_(cost) {}

SodiumCipher::~SodiumCipher() {
  if (ahead_.valid()) ahead_.wait();
  Wipe(key_);
}

void SodiumCipher::SetKey(const std::string& key) {
  if (key == key_) return;
  // KeyFor compares parameters, not key texts, so a key still being derived from the old text must
  // be discarded here.
  if (ahead_.valid()) ahead_.get();
  Wipe(key_);
  key_ = key;
  derived_.reset();
}

void SodiumCipher::PrepareDrive(FileSystem& fs, const std::string& removableRoot) {
  if (ahead_.valid()) ahead_.get();
  if (IsBlankKeyText(key_)) return;
  // The thread works on its own copy of the key text but on the caller's fs, which must live until
  // the result is collected.
  ahead_ = std::async(std::launch::async,
                      [&fs, root = removableRoot, key = key_, cost = cost_]() mutable {
                        std::unique_ptr<CipherKey> k;
                        try {
                          const std::optional<CipherRecord> r = ReadCipherRecord(fs, root);
                          // A record in the middle of rewriting gets no key, because OpenDrive
                          // refuses such a drive.
                          if (!r || !r->rewriting)
                            k = std::make_unique<CipherKey>(key, r ? r->to.params
                                                                   : NewKdfParams(cost));
                        } catch (...) {
                          // OpenDrive meets the same failure and says what it is.
                        }
                        Wipe(key);
                        return k;
                      });
}

std::unique_ptr<CipherKey> SodiumCipher::KeyFor(const KdfParams* params) {
  std::unique_ptr<CipherKey> ahead;
  // get empties the future, so a key derived ahead is used once or thrown away.
  if (ahead_.valid()) ahead = ahead_.get();
  // A fresh salt (params null) takes any key derived ahead with this build's cost.
  if (ahead && (params ? ahead->Params() == *params
                       : ahead->Params().opsLimit == cost_.opsLimit &&
                             ahead->Params().memLimit == cost_.memLimit))
    return ahead;
  return std::make_unique<CipherKey>(key_, params ? *params : NewKdfParams(cost_));
}

const CipherKey& SodiumCipher::Derived() const {
  if (!derived_) RaiseError(kErrObjectNotSet);
  return *derived_;
}

void SodiumCipher::EncryptFile(std::string& source, std::string& target) {
  TransformFile(source, target, nullptr, &Derived(), false);
}

void SodiumCipher::DecryptFile(std::string& source, std::string& target) {
  TransformFile(source, target, &Derived(), nullptr, false);
}

void SodiumCipher::OpenDrive(FileSystem& fs, const std::string& removableRoot, bool driveEmpty,
                             bool mayWrite) {
  const std::optional<CipherRecord> record = ReadCipherRecord(fs, removableRoot);
  if (record && !record->rewriting) {
    if (derived_ && CipherForm::Of(*derived_) == record->to) {
      if (ahead_.valid()) ahead_.get();
      return;
    }
    // The new key stays local until its form matches the record, so a wrong key leaves derived_ as
    // it was.
    auto key = KeyFor(&record->to.params);
    if (!(CipherForm::Of(*key) == record->to)) {
      throw ErrorValue(kErrCipherWrongKey, kProductName,
                       "鍵が違います。リムーバブルのファイルは別の鍵で暗号化されています。"
                       "同期は行いません。");
    }
    derived_ = std::move(key);
    return;
  }
  // Only an empty drive copy starts out encrypted: files there are plain ones.
  if (record || !driveEmpty)
    throw ErrorValue(kErrCipherMix, kProductName, "暗号化されていないファイルがあります。");
  derived_ = KeyFor(nullptr);
  // Without mayWrite the key is still derived, but the drive gets no record.
  if (mayWrite) WriteCipherRecord(fs, removableRoot, {false, CipherForm::Of(*derived_), {}});
}

}  // namespace tess
