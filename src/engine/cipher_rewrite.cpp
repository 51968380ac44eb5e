/*
 * Carries a drive copy from one form to another so that it can be stopped and taken up again. The
 * keys are derived and checked first, then the record is marked as rewriting, then each file not
 * yet in the target form is transformed in place, and last the record is settled or removed. While
 * the mark stands, OpenCipherDrive refuses runs.
 */
#include "engine/cipher_rewrite.h"

#include <memory>
#include <vector>

#include "engine/cipher_drive.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

namespace {

// Every ordinary file below folder (hidden ones and links left out), as relative paths.
void ListAll(FileSystem& fs, const std::string& root, const std::string& rel,
             std::vector<std::string>& out) {
  std::vector<FolderEntry> entries;
  fs.ListFolderEntries(root + rel, entries);
  for (const FolderEntry& e : entries) {
    if (e.kind == EntryKind::Folder)
      ListAll(fs, root, rel + e.name + std::string(kSepStr), out);
    else
      out.push_back(rel + e.name);
  }
}

// The key of form from keyText; raises kErrCipherWrongKey (or wrong) when it is not.
std::unique_ptr<CipherKey> KeyOfForm(const std::string& keyText, const CipherForm& form,
                                     int32_t wrong) {
  auto key = std::make_unique<CipherKey>(keyText, form.params);
  // The key was derived with the form's own salt and costs, so a difference here comes from the
  // check value: the text is another key.
  if (!(CipherForm::Of(*key) == form)) {
    if (wrong == kErrCipherWrongKey) RaiseCipherError(wrong);
    throw ErrorValue(wrong, kProductName,
                     "鍵が、途中の書き換えを始めたときの鍵と違います。");
  }
  return key;
}

// Comparing salt, costs and check value, not just the encrypted flag, is what tells files of the
// old key from files of the new one.
bool InForm(const CipherHeaderInfo& h, const CipherForm& form) {
  if (!form.encrypted) return h.form == FileForm::Plain;
  return h.form == FileForm::Encrypted && h.params == form.params && h.check == form.check;
}

}  // namespace

RewriteOutcome RewriteDriveCopy(FileSystem& fs, const std::string& removableRoot,
                                const std::string& newKey,
                                const std::function<std::string()>& oldKey, KdfCost cost,
                                const RewriteHooks& hooks) {
  const std::string root = WithSep(removableRoot);
  auto step = [&] {
    if (hooks.atStep) hooks.atStep();
  };
  if (!newKey.empty() && IsBlankKeyText(newKey)) RaiseCipherError(kErrCipherBlankKey);
  const std::optional<CipherRecord> record = ReadCipherRecord(fs, root);
  CipherRecord r;
  std::unique_ptr<CipherKey> to, from;
  if (record && record->rewriting) {
    r = *record;
    // An empty new key fits only a re-write towards plain files, a filled one only a re-write
    // towards encrypted files.
    if (r.to.encrypted != !newKey.empty())
      throw ErrorValue(kErrRewriteKeyDiffers, kProductName,
                       "鍵が、途中の書き換えを始めたときの鍵と違います。");
    if (r.to.encrypted) to = KeyOfForm(newKey, r.to, kErrRewriteKeyDiffers);
  } else {
    r.rewriting = true;
    // Without a record, from keeps its default, which is the plain form.
    if (record) r.from = record->to;
    if (!newKey.empty()) {
      // The same key stays as it is; another key gets a new salt.
      if (r.from.encrypted) {
        auto same = std::make_unique<CipherKey>(newKey, r.from.params);
        if (CipherForm::Of(*same) == r.from) return RewriteOutcome::AlreadyInForm;
      }
      to = std::make_unique<CipherKey>(newKey, NewKdfParams(cost));
      r.to = CipherForm::Of(*to);
    } else if (!r.from.encrypted) {
      return RewriteOutcome::AlreadyInForm;
    }
  }
  // The old key is proved before the record is written, so a wrong one leaves the drive as it was.
  if (r.from.encrypted) {
    const std::string text = oldKey ? oldKey() : std::string();
    if (text.empty()) RaiseCipherError(kErrCipherWrongKey);
    from = KeyOfForm(text, r.from, kErrCipherWrongKey);
  }
  if (!record || !record->rewriting) {
    WriteCipherRecord(fs, root, r);
    step();
  }

  std::vector<std::string> files;
  ListAll(fs, root, "", files);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = root + files[i];
    try {
      const CipherHeaderInfo h = ReadCipherHeader(path);
      // Files finished by an earlier, interrupted call are passed over here, yet still count as
      // progress below.
      if (!InForm(h, r.to)) {
        TransformFile(path, path, from.get(), to.get(), true);
        step();
      }
    } catch (const ErrorValue& e) {
      RaiseTagged(e, files[i] + ">");
    }
    if (hooks.progress) hooks.progress(i + 1, files.size(), files[i]);
  }
  // The files must reach the drive before the record says they are done; otherwise a power cut
  // could leave old-form files under a finished record.
  fs.SyncFileSystem(root);
  if (r.to.encrypted)
    WriteCipherRecord(fs, root, {false, r.to, {}});
  else
    DeleteCipherRecord(fs, root);
  fs.SyncFileSystem(root);
  return RewriteOutcome::Rewritten;
}

}  // namespace tess
