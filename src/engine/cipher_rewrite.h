#pragma once
// The command that turns a drive copy from one form into another (plain to encrypted,
// encrypted to plain, one key to another), file by file. It first writes the record as
// "rewriting" with both forms, then re-writes each file through a temporary renamed over
// it (keeping its times, so that the stamps still hold), then writes the new record. A
// kill at any moment leaves each file whole in the old or the new form, and the next
// call goes on where it stopped: it tells the forms apart by each file's header.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/file_crypto.h"
#include "platform/filesystem.h"

namespace tess {

inline constexpr int32_t kErrRewriteKeyDiffers = static_cast<int32_t>(0x80040017u);

struct RewriteHooks {
  // After each file: how many of total are done and the file's relative path.
  std::function<void(size_t done, size_t total, const std::string& rel)> progress;
  // Between two steps (each written record, each file put in place); tests end the
  // process here.
  std::function<void()> atStep;
};

enum class RewriteOutcome { Rewritten, AlreadyInForm };

// Re-writes the drive copy under removableRoot into the form of newKey (empty: plain).
// oldKey is asked for the key of the current form only when that form is encrypted (an
// empty answer gives up). An unfinished re-write is finished towards the form it was
// started for. Raises kErrCipherWrongKey for an old key that is not the copy's,
// kErrRewriteKeyDiffers for a new key that is not the one an unfinished re-write was
// started with, kErrCipherBlankKey, the errors of ReadCipherRecord, and TransformFile's
// for a file (with its path in the source); what was done stays done.
RewriteOutcome RewriteDriveCopy(FileSystem& fs, const std::string& removableRoot,
                                const std::string& newKey,
                                const std::function<std::string()>& oldKey, KdfCost cost,
                                const RewriteHooks& hooks = {});

}  // namespace tess
