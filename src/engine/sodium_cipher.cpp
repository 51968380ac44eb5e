#include "engine/sodium_cipher.h"

#include <sodium.h>

#include "engine/cipher_drive.h"
#include "platform/error.h"

namespace tess {

namespace {

void Wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

SodiumCipher::SodiumCipher(KdfCost cost) : cost_(cost) {}

SodiumCipher::~SodiumCipher() { Wipe(key_); }

void SodiumCipher::SetKey(const std::string& key) {
  if (key == key_) return;
  Wipe(key_);
  key_ = key;
  derived_.reset();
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
    if (derived_ && CipherForm::Of(*derived_) == record->to) return;
    auto key = std::make_unique<CipherKey>(key_, record->to.params);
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
  derived_ = std::make_unique<CipherKey>(key_, NewKdfParams(cost_));
  if (mayWrite) WriteCipherRecord(fs, removableRoot, {false, CipherForm::Of(*derived_), {}});
}

}  // namespace tess
