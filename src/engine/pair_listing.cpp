#include "engine/pair_listing.h"

#include <string>
#include <unordered_set>

#include "engine/file_ops.h"
#include "engine/left_out.h"
#include "engine/loss_guard.h"
#include "engine/pair_facts.h"
#include "engine/run_texts.h"
#include "engine/tree_listing.h"
#include "platform/error.h"

namespace tess {

namespace {

class Lister {
 public:
  Lister(EngineContext& ctx, RunRoots& roots, bool checkOnly, PairLists lists, RunTally& tally,
         bool& removableChanged)
      : ctx_(ctx),
        roots_(roots),
        checkOnly_(checkOnly),
        lists_(lists),
        tally_(tally),
        removableChanged_(removableChanged),
        listings_(ctx, roots.Path(true), roots.Path(false)) {}

  std::optional<RunEnd> Both(DriveCheck& drive) {
    if (auto end = Tree(true)) return end;
    if (auto end = Tree(false)) return end;
    if (auto end = MakeMissingRoot(true)) return end;
    if (auto end = MakeMissingRoot(false)) return end;
    drive.AfterListing(roots_.Path(false));
    return std::nullopt;
  }

 private:
  FileList& ListOf(bool local) { return local ? lists_.local : lists_.removable; }

  // Pins and lists one tree into a fresh list. A missing root is left for
  // MakeMissingRoot when the profile has stamps, which asks first once the other tree
  // is listed.
  std::optional<RunEnd> Tree(bool isLocal) {
    FileList& list = ListOf(isLocal);
    const std::string root = roots_.Path(isLocal);
    for (;;) {
      bool vanished = false;
      try {
        list = FileList();
        const FolderPin& pin = roots_.Repin(isLocal);
        listings_.List(list, root, pin);
        // Listed by its path: that path must still lead to the folder that the run
        // changes through the pin.
        vanished = !ctx_.FileSys.StillPinned(pin);
        if (!vanished) {
          roots_.Listed(isLocal);
          LogUnreadFolders(ctx_.Log, tally_, list, isLocal);
          return std::nullopt;
        }
      } catch (const ErrorValue& e) {
        listings_.Stop();  // what follows a failure (a question, the profile) is ours alone
        if (e.Number() != kErrPathNotFound) throw;
        const bool rootMissing = !ctx_.FileSys.FolderExists(root);
        const bool askFirst = rootMissing && !checkOnly_ && ctx_.Profile.HasFileStamps();
        if (checkOnly_ || askFirst) {
          if (!rootMissing) throw;
          list = FileList();
          roots_.Unpin(isLocal);
          if (askFirst) roots_.LeaveMissing(isLocal);
          return std::nullopt;
        }
        if (!MakeFolderPath(ctx_, root)) return RunEnd::FolderNotCreated;
        if (!isLocal) removableChanged_ = true;
        continue;
      }
      // Never made again: the folder the run would make is not the one it listed.
      listings_.Stop();
      throw ErrorValue(kErrPathNotFound, kProductName, DescriptionOf(kErrPathNotFound));
    }
  }

  // Making a folder is no consent to delete: いいえ is the default, and the question of a
  // side about to lose most of its files still follows.
  std::optional<RunEnd> MakeMissingRoot(bool isLocal) {
    if (!roots_.TakeMissing(isLocal)) return std::nullopt;
    // Neither the drive's rules nor the records are known yet: the stamp rule counts.
    const PairFacts facts(lists_.local, lists_.removable, nullptr, nullptr);
    const std::unordered_set<std::string> noRenames;
    const size_t doomed =
        CountLoss(ctx_.Profile, facts, lists_.local, lists_.removable, !isLocal, noRenames).deleted;
    const std::string& root = roots_.Path(isLocal);
    roots_.ForgetChecks();
    if (ctx_.Prompt.MessageBox(NewRootQuestion(root, isLocal, doomed), kAppTitle,
                               MsgIcon::Information, MsgButtons::YesNoCancel,
                               kDefaultNo) != MsgResult::Yes)
      return RunEnd::Cancelled;
    if (!MakeFolderPath(ctx_, root)) return RunEnd::FolderNotCreated;
    if (!isLocal) removableChanged_ = true;
    return Tree(isLocal);
  }

  EngineContext& ctx_;
  RunRoots& roots_;
  const bool checkOnly_;
  PairLists lists_;
  RunTally& tally_;
  bool& removableChanged_;
  RunListings listings_;
};

}  // namespace

std::optional<RunEnd> ListPair(EngineContext& ctx, RunRoots& roots, bool checkOnly,
                               PairLists lists, DriveCheck& drive, RunTally& tally,
                               bool& removableChanged) {
  Lister lister(ctx, roots, checkOnly, lists, tally, removableChanged);
  return lister.Both(drive);
}

}  // namespace tess
