#pragma once
// The CLI's side of encrypted drive copies: where a key text comes from when the
// profile does not hold it (never the command line), and the command that re-writes a
// drive copy into the profile's form.

#include <iosfwd>
#include <optional>
#include <string>

#include "platform/filesystem.h"
#include "profiles/profile_store.h"

namespace tess::cli {

// The channels a key text may come by, in this order: a descriptor named by --key-fd
// (--old-key-fd), the environment variable TESSARINE_KEY (TESSARINE_OLD_KEY), then the
// terminal with echo off when terminal is set. Each is read once.
class KeyChannels {
 public:
  KeyChannels(std::optional<int> keyFd, std::optional<int> oldKeyFd, bool terminal)
      : keyFd(keyFd), oldKeyFd(oldKeyFd), terminal(terminal) {}
  const std::optional<int> keyFd, oldKeyFd;
  const bool terminal;

  // The key text of the given kind; empty when no channel gives one.
  std::string Key(bool old, const std::string& prompt);

 private:
  std::optional<std::string> key_, oldKey_;
};

// The key text of a run: the profile's "Crypt" value (its file then kept readable by its
// owner alone), or, when that is empty and the drive copy is encrypted, one from the
// channels. Never raises.
std::string KeyForRun(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
                      KeyChannels& channels);

// tessarine-cli --rewrite-drive: re-writes the drive copy under removableRoot into the
// form of the profile's key ("Crypt"; for a profile kept on the drive, a new key from
// the channels, asked twice on the terminal; none: plain), asking for the copy's
// current key when it is encrypted. Prints progress to out. Returns the exit status.
int RunRewrite(FileSystem& fs, ProfileStore& profile, const std::string& removableRoot,
               KeyChannels& channels, std::ostream& out, std::ostream& err);

}  // namespace tess::cli
