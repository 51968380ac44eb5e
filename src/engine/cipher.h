#pragma once
// The outside file cipher component, called by member name. Nothing in the program
// obtains one, so the window's Cipher stays empty; tests attach a fake.

#include <string>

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
};

}  // namespace tess
