#pragma once
// The texts of the run's questions, built from their parts (values in, text out), so that
// the run keeps its decisions and these keep their exact wording, CR and CR LF included.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tess {

// A root folder that does not exist, to be made: the stamped files its empty tree would
// then delete on the other side (local: from the drive; removable: asked file by file).
std::string NewRootQuestion(const std::string& root, bool isLocal, size_t doomed);

// A side about to lose most of its stamped files. sideIsLocal: the losing side; emptyRoot:
// the other side's folder, the one that lacks the files.
std::string BigLossLine(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                        size_t deleted);
std::string BigLossQuestion(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                            size_t deleted);

// Both copies changed or both new: firstPart says which; the times are unix seconds.
std::string WhichWinsQuestion(const char* firstPart, const std::string& rel, int64_t localTime,
                              int64_t removableTime);

// The drive's copy has gone since the stamp: delete the local one?
std::string LocalDeletionQuestion(const std::string& rel);

// The local copy has gone, the drive's copy changed since: delete it?
std::string RemovableDeletionQuestion(const std::string& rel, int64_t removableTime);

}  // namespace tess
