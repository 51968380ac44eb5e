#pragma once
// The file cipher component, called by member name. The window and the CLI obtain the
// libsodium one (sodium_cipher.h); tests attach a fake.

#include <cstdint>
#include <string>

#include "platform/file_crypto.h"
#include "platform/filesystem.h"

namespace tess {

class FileCipher {
 public:
  virtual ~FileCipher() = default;
  // Read the file at source, write the enciphered (deciphered) file at target. Raise an
  // ErrorValue on failure; 0x80040003 means the target's folder does not exist. Both
  // files are closed when the call returns.
  virtual void EncryptFile(std::string& source, std::string& target) = 0;
  virtual void DecryptFile(std::string& source, std::string& target) = 0;
  virtual std::string Key() const = 0;
  virtual void SetKey(const std::string& key) = 0;
  // Before a run's first transfer, with the key set: takes the drive copy under
  // removableRoot (its cipher record, cipher_drive.h). driveEmpty: the run listed no
  // file there; mayWrite: the run may write the record of a drive copy that starts out
  // encrypted. Raises the record's errors, kErrCipherWrongKey, and kErrCipherMix for a
  // drive copy that holds plain files. A component without drive state does nothing.
  virtual void OpenDrive(FileSystem& fs, const std::string& removableRoot, bool driveEmpty,
                         bool mayWrite) {
    (void)fs, (void)removableRoot, (void)driveEmpty, (void)mayWrite;
  }
  // At the start of a run, with the key set: may begin what OpenDrive needs (the key's
  // derivation) on a thread of its own while the trees are listed. Never raises; fs
  // must outlive the next OpenDrive.
  virtual void PrepareDrive(FileSystem& fs, const std::string& removableRoot) {
    (void)fs, (void)removableRoot;
  }
};

// How many bytes the enciphered copy of a plain file of size bytes adds: its header and
// one tag per chunk. Drive size limits count the plain size plus this.
constexpr uint64_t CipherGrowth(uint64_t size) { return EncipheredSize(size) - size; }

}  // namespace tess
