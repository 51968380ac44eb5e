#pragma once
// The sync command's password questions: the one of a new profile (an empty box, so
// that Enter keeps the profile plain; a typed password asked once more), and the one
// before a run of a drive copy that is encrypted when the profile holds no key (a
// profile kept on the drive never does).

#include <string>

#include "engine/ports.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"

namespace tess {

// The first box of a new profile: the password question and what losing it means.
inline constexpr const char* kPasswordWarning =
    "このパスワードがないと、リムーバブルのファイルは読めません。"
    "忘れないように控えておいてください。";
inline constexpr const char* kPasswordAgain = "確認のため、パスワードをもう一度入力してください。";
inline constexpr const char* kPasswordMismatch = "パスワードが一致しません。もう一度入力してください。";
inline constexpr const char* kPasswordBlank = "空白だけのパスワードは使えません。";
inline constexpr const char* kPasswordForRun =
    "リムーバブルのファイルは暗号化されています。パスワードを入力してください。";

// Asks for a new profile's password, masked: empty (Cancel, or Enter on the empty box,
// or Cancel of the second box) keeps the profile plain. A blank one or two that differ
// are said so and asked again.
std::string AskNewProfilePassword(Prompter& prompt);

// Keeps a new profile's password: in its profile file, made readable by its owner
// alone, unless that file lies on the drive of removableRoot; then nowhere, and it is
// asked before each run. Raises as WriteProfileValue.
void StoreNewProfileKey(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                        const std::string& password);

// The key text of a run: the profile's "Crypt" value (its file kept readable by its
// owner alone); else typed, the password just given to a new profile; else, when the
// drive copy is encrypted, asked (masked). Raises as ReadProfileValue.
std::string KeyForRun(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                      const std::string& typed, Prompter& prompt);

}  // namespace tess
