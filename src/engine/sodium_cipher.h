#pragma once
// The file cipher component of this program (libsodium, file_crypto.h): one key per
// drive copy, derived once from the key text with the salt of that copy's record.

#include <future>
#include <memory>
#include <string>

#include "engine/cipher.h"
#include "platform/file_crypto.h"

namespace tess {

class SodiumCipher : public FileCipher {
 public:
  // cost: what a drive copy that starts out encrypted derives its key with.
  explicit SodiumCipher(KdfCost cost = DefaultKdfCost());
  ~SodiumCipher() override;

  // Raise as TransformFile, and 91 before OpenDrive took a drive copy.
  void EncryptFile(std::string& source, std::string& target) override;
  void DecryptFile(std::string& source, std::string& target) override;
  std::string Key() const override { return key_; }
  // A new key text drops the key derived from the old one.
  void SetKey(const std::string& key) override;
  // Reads (or, for an empty drive copy and mayWrite, writes) the record and derives the
  // key; raises kErrCipherWrongKey when the key check value differs, besides the
  // record's errors.
  void OpenDrive(FileSystem& fs, const std::string& removableRoot, bool driveEmpty,
                 bool mayWrite) override;
  // Derives the key for the drive copy's record (or a fresh salt) on a thread of its
  // own; OpenDrive takes it when it is for the parameters it needs.
  void PrepareDrive(FileSystem& fs, const std::string& removableRoot) override;

 private:
  const CipherKey& Derived() const;
  // The key derived ahead for params, when there is one; otherwise derives it now.
  std::unique_ptr<CipherKey> KeyFor(const KdfParams* params);

  KdfCost cost_;
  std::string key_;
  std::unique_ptr<CipherKey> derived_;
  std::future<std::unique_ptr<CipherKey>> ahead_;  // empty or null: nothing derived ahead
};

}  // namespace tess
