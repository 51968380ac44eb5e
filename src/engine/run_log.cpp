#include "engine/run_log.h"

#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace tess {

namespace {

constexpr const char* kHeaderStart = "=== ";

}  // namespace

std::string RunLogFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == kSep)
    return WithoutTrailingSeps(state) + "/tessarine";
  if (const char* home = std::getenv("HOME"); home && home[0] == kSep)
    return WithoutTrailingSeps(home) + "/.local/state/tessarine";
  return {};
}

std::string RunLogPathFor(const std::string& folder, const std::string& profileName) {
  if (folder.empty()) return {};
  return folder + std::string(kSepStr) + profileName + ".log";
}

std::string RunLogEntry(const std::string& header, const std::string& paneText) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < paneText.size();) {
    size_t eol = paneText.find("\r\n", pos);
    if (eol == std::string::npos) eol = paneText.size();
    std::string line = paneText.substr(pos, eol - pos);
    // A lone CR (a line break inside a text) would hide the rest of the line in a pager.
    for (char& c : line)
      if (c == '\r') c = ' ';
    lines.push_back(std::move(line));
    pos = eol + 2;
  }
  // The lines on top that begin with two blanks are the run's end and summary: they
  // close the entry in the order they read.
  size_t ending = 0;
  while (ending < lines.size() && lines[ending].starts_with("  ")) ++ending;
  std::string out = kHeaderStart + header + "\n";
  for (size_t i = lines.size(); i > ending; --i) out += lines[i - 1] + "\n";
  for (size_t i = 0; i < ending; ++i) out += lines[i] + "\n";
  return out;
}

std::string BoundedRunLog(std::string log, size_t maxBytes) {
  if (log.size() <= maxBytes) return log;
  const size_t from = log.size() - maxBytes;
  size_t cut = log.find(std::string("\n") + kHeaderStart, from == 0 ? 0 : from - 1);
  if (cut == std::string::npos) cut = log.find('\n', from == 0 ? 0 : from - 1);
  if (cut == std::string::npos) return {};
  return log.substr(cut + 1);
}

void AppendRunLog(FileSystem& fs, const std::string& path, const std::string& entry,
                  size_t maxBytes) {
  const std::string folder = FolderPartWithSep(path);
  // The state folder itself and its parents: ~/.local/state may not be there yet.
  std::vector<std::string> missing;
  for (std::string f = WithoutTrailingSeps(folder); f.size() > 1 && !fs.FolderExists(f);
       f = WithoutTrailingSeps(FolderPartWithSep(f)))
    missing.push_back(f);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it + 1 == missing.rend())
      fs.MakePrivateFolder(*it);
    else
      fs.MakeFolder(*it);
  }
  std::string log;
  if (!fs.ReadWholeFile(path, log, nullptr)) log.clear();
  log += entry;
  fs.ReplaceFileAtomically(path, BoundedRunLog(std::move(log), maxBytes), nullptr);
}

}  // namespace tess
