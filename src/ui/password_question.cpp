/*
 * Settles which password text a sync works with, holding no state of its own between calls. A new
 * profile's password comes from AskNewProfilePassword, goes through StoreNewProfileKey, and can be
 * handed to KeyForRun as typed, which covers the case where nothing was stored.
 */
#include "ui/password_question.h"

#include "engine/cipher_drive.h"
#include "platform/error.h"
#include "platform/file_crypto.h"
#include "platform/secret_input.h"
#include "ui/main_window.h"

namespace tess {

std::string AskNewProfilePassword(Prompter& prompt) {
  const std::string first = std::string(kPasswordPrompt) + "\r\n" + kPasswordWarning;
  for (;;) {
    const std::string password = prompt.PasswordBox(first, kPasswordTitle);
    if (password.empty()) return {};
    if (IsBlankKeyText(password)) {
      prompt.MessageBox(kPasswordBlank, kAppTitle, MsgIcon::Information, MsgButtons::Ok);
      continue;
    }
    const std::string again = prompt.PasswordBox(kPasswordAgain, kPasswordTitle);
    if (again.empty()) return {};
    // Compared exactly, spaces included: "abc" then "abc " is a mismatch, and the loop starts over
    // at the first box.
    if (again == password) return password;
    prompt.MessageBox(kPasswordMismatch, kAppTitle, MsgIcon::Information, MsgButtons::Ok);
  }
}

void StoreNewProfileKey(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                        const std::string& password) {
  // Tested before the write, so the password never reaches a profile file on the drive it
  // protects.
  if (ProfileLiesOnDrive(fs, profile.ProfilePath(), removableRoot)) return;
  profile.WriteProfileValue(kPathSection, kCryptKey, password);
  KeepOwnerOnly(profile.ProfilePath());
}

std::string KeyForRun(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                      const std::string& typed, Prompter& prompt) {
  const std::string stored = profile.ReadProfileValue(kPathSection, kCryptKey, "");
  if (!stored.empty()) {
    KeepOwnerOnly(profile.ProfilePath());
    return stored;
  }
  // Reached only without a stored key, so a stored one wins over typed.
  if (!typed.empty()) return typed;
  if (!DriveCopyWantsKey(fs, removableRoot)) return {};
  return prompt.PasswordBox(kPasswordForRun, kAppTitle);
}

}  // namespace tess
