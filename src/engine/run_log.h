#pragma once
// The run log: every run's lines and summary, appended to a file per profile that the
// user can read after the window has closed. It lives in the user's state folder,
// $XDG_STATE_HOME/tessarine/<profile>.log ($XDG_STATE_HOME absolute, else
// ~/.local/state), and is kept below a bounded size by dropping its oldest runs.

#include <cstddef>
#include <string>

namespace tess {

class FileSystem;

inline constexpr size_t kRunLogMaxBytes = 4 * 1024 * 1024;

// The state folder of the program ($XDG_STATE_HOME/tessarine or ~/.local/state/tessarine),
// empty when neither variable gives an absolute folder.
std::string RunLogFolder();

// folder/<profileName>.log; empty when folder is empty.
std::string RunLogPathFor(const std::string& folder, const std::string& profileName);

// The text one run adds: a header line, then the pane's lines oldest first (the pane
// holds them newest first, CR LF after each) and last the run's end and summary as they
// read on top of the pane; each line ends in LF.
std::string RunLogEntry(const std::string& header, const std::string& paneText);

// Keeps the last maxBytes of log, cut at the start of a run's header ("=== ") when one
// lies in that part, else at a line start; log unchanged when it is small enough.
std::string BoundedRunLog(std::string log, size_t maxBytes);

// Appends entry to the log at path, making the folders on its way (only the owner may
// enter the program's own folder) and replacing the file as a whole, so that a crash
// leaves the old log or the new one. Raises the mapped error value.
void AppendRunLog(FileSystem& fs, const std::string& path, const std::string& entry,
                  size_t maxBytes = kRunLogMaxBytes);

}  // namespace tess
