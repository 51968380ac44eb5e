#pragma once
// The two roots a run is given, compared as folders: what makes them unusable together.

#include <string>

#include "engine/sync_run.h"
#include "platform/filesystem.h"

namespace tess {

// "/" + the components of path with empty and "." ones dropped and ".." applied, ending
// in "/". Only for comparing roots; a run uses the roots as given.
std::string LexicalFolder(const std::string& path);

// The folder with symbolic links resolved, ending in "/": the real path of its nearest
// existing ancestor followed by the rest of the text, so that a root that does not exist
// yet (and would be made) compares as well. Never raises.
std::string ResolvedFolder(FileSystem& fs, const std::string& lexical);

// The refusal text when the roots cannot be synchronised, empty when they can. The file
// system root is what an empty folder field becomes; a relative root would depend on the
// working folder; nested or equal roots would copy the tree into itself or delete from
// both sides at once. Never raises.
std::string RootProblem(FileSystem& fs, const SyncInputs& in);

}  // namespace tess
