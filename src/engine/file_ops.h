#pragma once
// The file operations a sync run rests on: tree listing, transfer, folder creation and
// the file-time carry-over of the cipher path.

#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/file_list.h"

namespace tess {

// Relative folders below which nothing is listed (any depth below the root).
// Adds every listed file under root + relFolder to list, depth-first, subfolders in
// file-system order before the folder's own files. Skips "*/CVS/", "*/Debug/",
// "*/Release/", folders whose profile key is "1", "vssver.scc", "MSSCCPRJ.SCC", hidden
// files. A name that clashes in case alone with a listed one is left out with a log
// line. Raises the failing call's error with "GetFileList>" in front of its source, once
// per level (76 for a root that does not exist); of several failures the first in that
// order. The folders are read by ListThreadsFor(ctx) threads (tree_listing.h); the list
// and the log see the caller's thread only.
void GetFileList(EngineContext& ctx, FileList& list, const std::string& root,
                 const std::string& relFolder);

// Which way a file goes: towards the removable root (encrypted on the cipher path) or
// towards the local root (decrypted).
enum class Towards { Removable, Local };

// Copies source to target, replacing it, in direction. Raises the error
// with "Crypt>" in front of its source (76 when the target's folder is missing, 91 when
// CryptKey is set and Cipher is empty).
void TransferFile(EngineContext& ctx, const std::string& source, const std::string& target,
                  Towards direction);

// TransferFile of rel from one pinned root to the other, resolved beneath both without
// following a link. Raises as TransferFile, and LinkOnTheWay untagged for a link on the
// way. The cipher path hands the component full paths.
void TransferFile(EngineContext& ctx, const FolderPin& from, const FolderPin& to,
                  const std::string& rel, Towards direction);

// Makes the folder part of path (up to and including its last separator) with missing
// parents. True only when this call created it; false after showing its own message
// ("number:description", OK, no icon, title "Tessarine"), also when it exists.
bool MakeFolderPath(EngineContext& ctx, const std::string& path);

// MakeFolderPath for the folder part of rel beneath a pinned root; a link on the way is
// a failure like any other (shown, false).
bool MakeFolderPath(EngineContext& ctx, const FolderPin& root, const std::string& rel);

// Removes those of folders (relative beneath root) that are empty, deepest first, so
// that a folder emptied by its children's removal goes too; one that holds anything
// stays. True when one was removed. Never raises.
bool RemoveEmptiedFolders(FileSystem& fs, const FolderPin& root, std::vector<std::string> folders);

// Carries access and last-write times from source to target. Never raises: a target that
// is read-only or times that cannot be read skip silently; an error raised on the way is
// shown ("number:description", critical, title "SyncFileDate").
void SyncFileDate(EngineContext& ctx, const std::string& source, const std::string& target);

}  // namespace tess
