/*
 * Finds the key text for a drive copy and runs the rewrite of that copy. Both entry points look at
 * the profile's stored key first and turn to KeyChannels only when it is empty. One KeyChannels
 * object serves the whole command, so an answer given once is reused.
 */
#include "cli/cipher_command.h"

#include <cstdlib>
#include <ostream>

#include "cli/cli.h"
#include "engine/cipher_drive.h"
#include "engine/cipher_rewrite.h"
#include "platform/error.h"
#include "platform/file_crypto.h"
#include "platform/secret_input.h"

namespace tess::cli {

namespace {

constexpr const char* kAskRunKey = "リムーバブルのファイルは暗号化されています。鍵を入力してください: ";
constexpr const char* kAskOldKey = "リムーバブルのファイルの今の鍵を入力してください: ";
constexpr const char* kAskNewKey =
    "新しい鍵を入力してください（この鍵がないとリムーバブルのファイルは読めません。"
    "空のままなら暗号化しません）: ";
constexpr const char* kAskAgain = "確認のため、もう一度入力してください: ";

}  // namespace

std::string KeyChannels::Key(bool old, const std::string& prompt) {
  std::optional<std::string>& cached = old ? oldKey_ : key_;
  // An empty answer is cached too, so a user who enters nothing is not asked a second time.
  if (cached) return *cached;
  const std::optional<int>& fd = old ? oldKeyFd : keyFd;
  // The first channel present decides: a descriptor that yields nothing gives an empty key, and
  // the environment is not tried after it.
  if (fd) {
    cached = ReadSecretFromFd(*fd).value_or("");
  } else if (const char* env = std::getenv(old ? "TESSARINE_OLD_KEY" : "TESSARINE_KEY")) {
    cached = env;
  } else if (terminal) {
    cached = ReadSecretFromTerminal(prompt).value_or("");
  } else {
    cached = "";
  }
  return *cached;
}

std::string KeyForRun(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                      KeyChannels& channels) {
  const std::string stored = profile.ReadProfileValue(kPathSection, kCryptKey, "");
  if (!stored.empty()) {
    KeepOwnerOnly(profile.ProfilePath());
    return stored;
  }
  // Reached only without a stored key, so a plain drive copy never causes a prompt.
  if (!DriveCopyWantsKey(fs, removableRoot)) return {};
  return channels.Key(false, kAskRunKey);
}

int RunRewrite(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
               KeyChannels& channels, std::ostream& out, std::ostream& err) {
  if (!fs.FolderExists(removableRoot)) {
    err << "リムーバブルのフォルダーが見つかりません: " << removableRoot << '\n';
    return kExitBadArguments;
  }
  std::string newKey = profile.ReadProfileValue(kPathSection, kCryptKey, "");
  if (!newKey.empty()) {
    KeepOwnerOnly(profile.ProfilePath());
  } else if (ProfileLiesOnDrive(fs, profile.ProfilePath(), removableRoot)) {
    newKey = channels.Key(false, kAskNewKey);
    // A typed key is typed twice: a slip would lock the drive copy away.
    if (!newKey.empty() && !channels.keyFd && !std::getenv("TESSARINE_KEY")) {
      // A fresh object is needed because channels would return its cached first answer. The
      // environment variable is known to be unset here, so only the terminal can answer.
      KeyChannels again{std::nullopt, std::nullopt, channels.terminal};
      if (again.Key(false, kAskAgain) != newKey) {
        err << "二つの鍵が一致しません。何も書き換えていません。\n";
        return kExitBadArguments;
      }
    }
  }
  RewriteHooks hooks;
  hooks.progress = [&out](size_t done, size_t total, const std::string& rel) {
    out << "書き換え " << done << "/" << total << ": " << rel << '\n';
  };
  try {
    // The old key is passed as a function, so it is asked for only if the rewrite calls for it.
    const RewriteOutcome outcome = RewriteDriveCopy(
        fs, removableRoot, newKey, [&] { return channels.Key(true, kAskOldKey); },
        DefaultKdfCost(), hooks);
    out << (outcome == RewriteOutcome::Rewritten
                ? "リムーバブルのファイルを書き換えました。"
                : "リムーバブルのファイルはすでにこのプロファイルの形式です。")
        << (newKey.empty() ? "（暗号化なし）" : "（暗号化）") << '\n';
  } catch (const ErrorValue& e) {
    // Progress lines are flushed first so that they appear before the error.
    out.flush();
    if (e.Source() != kProductName) err << e.Source() << '\n';
    err << e.what() << '\n'
        << "もう一度このコマンドを実行すると、続きから書き換えます。\n";
    return kExitFailed;
  }
  out.flush();
  return kExitCompleted;
}

}  // namespace tess::cli
