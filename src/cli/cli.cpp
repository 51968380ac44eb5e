/*
 * Turns a command line into one locked run on a profile and its result into an exit status. RunCli
 * parses the arguments into Options and hands them to RunProfile, which takes the profile's run
 * lock, settles the two folders, and then either rewrites the drive copy or syncs. During a sync
 * the engine writes its log through StreamLogPane and asks its questions through StreamPrompter,
 * both on the caller's streams. The lock comes before the first read or write of the profile, and
 * the key is looked up only after the optional wait for the drive.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cipher_command.h"
#include "engine/drive_check.h"
#include "engine/ports.h"
#include "engine/report.h"
#include "engine/run_tally.h"
#include "engine/run_wiring.h"
#include "engine/sodium_cipher.h"
#include "engine/sync_run.h"
#include "platform/casefold.h"
#include "platform/error.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "profiles/profile_store.h"

namespace tess::cli {
namespace {

// The option names and exit numbers are typed out here as plain text, so a change in ParseArgs or
// in the kExit constants has to be repeated in both languages.
constexpr const char* kUsage =
    "使い方: tessarine-cli [--profile-dir フォルダー] [--check] [--wait-drive]"
    " [--local フォルダー --removable フォルダー] プロファイル名\n"
    "        tessarine-cli [--profile-dir フォルダー] --rewrite-drive [--key-fd N]"
    " [--old-key-fd N] プロファイル名\n"
    "Usage:  tessarine-cli [--profile-dir DIR] [--check] [--wait-drive]"
    " [--local DIR --removable DIR] PROFILE\n"
    "        tessarine-cli [--profile-dir DIR] --rewrite-drive [--key-fd N] [--old-key-fd N]"
    " PROFILE\n"
    "\n"
    "プロファイルの二つのフォルダーを一度同期します。\n"
    "Runs one two-way sync of the profile's local and removable folders.\n"
    "\n"
    "  --profile-dir DIR  プロファイルのあるフォルダー（既定: プログラムのフォルダー。\n"
    "                     インストールしたプログラムでは ~/.config/tessarine）\n"
    "                     folder that holds the profiles (default: the program folder;\n"
    "                     ~/.config/tessarine for an installed program)\n"
    "  --check            確認のみ: 判定を表示し、何も変更しない\n"
    "                     check only: show the decisions, change nothing\n"
    "  --wait-drive       組になっているドライブが接続されるまで待ってから同期する\n"
    "                     wait until the paired drive is mounted, then run\n"
    "  --local DIR        ローカルのフォルダー（--removable と一緒に指定）\n"
    "  --removable DIR    リムーバブルのフォルダー。両方をプロファイルに書き込んでから同期する\n"
    "                     （--check と一緒のときは、その確認にだけ使い、書き込まない）\n"
    "                     local / removable folder (absolute), written to the profile before\n"
    "                     the run; with --check used for that run only and not written\n"
    "  --rewrite-drive    同期せず、リムーバブルのファイルをプロファイルの鍵の形式（鍵がなければ暗号化なし）に\n"
    "                     書き換える。中断しても、もう一度実行すると続きから書き換える\n"
    "                     no sync: re-write the removable files into the form of the profile's\n"
    "                     key (plain without one); after a stop, run it again to go on\n"
    "  --key-fd N         鍵をファイル記述子 N から読む（既定: 環境変数 TESSARINE_KEY、端末）\n"
    "                     read the key text from descriptor N (else TESSARINE_KEY, the terminal)\n"
    "  --old-key-fd N     書き換え前の鍵を N から読む（既定: TESSARINE_OLD_KEY、端末）\n"
    "                     the current key for --rewrite-drive (else TESSARINE_OLD_KEY, terminal)\n"
    "  --help             この説明を表示する / show this help\n"
    "\n"
    "確認には標準入力から y（はい）、n（いいえ）、c（キャンセル）で答えます。入力の終わりはキャンセルです。\n"
    "Questions are answered on stdin with y (yes), n (no), c (cancel); end of input cancels.\n"
    "ファイルごとの確認には y! または n! で、以降の同じ種類の確認にも同じ答えを使います。\n"
    "A question about one file also takes y! or n!: the same answer for the rest of its kind.\n"
    "\n"
    "終了コード / exit status:\n"
    "  0 完了 / completed   1 失敗 / failed and reported\n"
    "  2 引数またはプロファイルの誤り、使用中 / bad arguments or profile, profile busy\n"
    "  3 キャンセル、フォルダーを作成できない / cancelled, folder could not be made\n"
    "  4 完了、ただし同期しなかったファイルあり（ログに理由） /\n"
    "    completed, some files left out (each with its line)\n"
    "  5 ドライブが接続されていない / the drive is not connected\n";

constexpr const char* kSeeHelp = "使い方は tessarine-cli --help で表示されます。";

// A terminal breaks a line only at LF: a CR that the system's texts use alone becomes
// CR LF.
std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Looks one character ahead so that an existing pair stays as it is: "a\rb" becomes "a\r\nb",
    // while "a\r\nb" is copied unchanged. A CR at the very end also gets its LF.
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) out += '\n';
  }
  return out;
}

// The log pane as a stream of lines in the order they are added. Only the pane's top
// line is kept, so that a mark put in front of it ("スキップ:") prints that line again.
class StreamLogPane : public LogPane {
 public:
  explicit StreamLogPane(std::ostream& out) : out_(out) {}

  void SetText(const std::string& text) override {
    // The old top line is dropped first; otherwise new text without a line end would be joined to
    // a line that the pane no longer holds.
    top_.clear();
    Emit(text);
  }
  void PrefixText(const std::string& text) override { Emit(text); }
  // Lines are written as they come; the stream's buffer decides when they show.
  void Repaint() override {}

 private:
  // Prints the complete lines of text in order, then joins an unfinished rest to the remembered
  // top line. With "N" on top, "A\r\n" prints A and makes it the top; a following "M:" prints
  // "M:A", which becomes the top in turn.
  void Emit(const std::string& text) {
    std::optional<std::string> newTop;
    size_t i = 0;
    for (;;) {
      const size_t j = text.find(kCrLf, i);
      if (j == std::string::npos) break;
      std::string line = text.substr(i, j - i);
      out_ << line << '\n';
      // New text goes in above the old, so its first line is the pane's new top, however many
      // lines follow.
      if (!newTop) newTop = std::move(line);
      i = j + 2;
    }
    // Text that ends in a line break leaves nothing here, so the old top line is not printed
    // again.
    if (i < text.size()) {
      // The rest joins the line that was on top.
      std::string line = text.substr(i) + top_;
      out_ << line << '\n';
      if (!newTop) newTop = std::move(line);
    }
    // Empty text adds no line and leaves the remembered top as it was.
    if (newTop) top_ = std::move(*newTop);
  }

  std::ostream& out_;
  std::string top_;
};

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  // Leaving here for empty or all-blank input ensures that the second search finds a character and
  // the length below is valid. For " y \r" both searches give 1, and the result is "y".
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

// Message boxes on stderr, answered by one line of stdin each.
class StreamPrompter : public Prompter {
 public:
  StreamPrompter(std::istream& in, std::ostream& err, std::ostream& out)
      : in_(in), err_(err), out_(out) {}

  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton) override {
    // Without a flag to set, "y!" is no valid answer to an ordinary question, and the question is
    // repeated.
    return Ask(text, title, icon, buttons, defaultButton, nullptr);
  }

  // A per-file question also takes y! and n!: the same answer for the rest of its kind.
  MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, int defaultButton, bool& applyToRest) override {
    // Cleared before asking, so a plain "y" or "n" reports false whatever the caller's variable
    // held.
    applyToRest = false;
    return Ask(text, title, icon, buttons, defaultButton, &applyToRest);
  }

  // Shared by both kinds of question. The icon and the default button are ignored: an empty line
  // selects nothing and the question is shown again.
  MsgResult Ask(const std::string& text, const std::string& title, MsgIcon, MsgButtons buttons,
                int, bool* applyToRest) {
    out_.flush();  // the lines that led to the question come first
    if (title != kAppTitle) err_ << title << ": ";
    err_ << TerminalText(text) << '\n';
    // A box with only OK returns without reading, so it does not use up an input line meant for
    // the next question.
    if (buttons == MsgButtons::Ok) {
      err_.flush();
      return MsgResult::Ok;
    }
    const char* question = buttons == MsgButtons::YesNoCancel ? "[y=はい/n=いいえ/c=キャンセル] "
                           : buttons == MsgButtons::YesNo     ? "[y=はい/n=いいえ] "
                                                              : "[o=OK/c=キャンセル] ";
    // End of input takes the answer that changes nothing.
    const MsgResult onEnd = buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
    for (;;) {
      err_ << question << std::flush;
      std::string line;
      if (!std::getline(in_, line)) {
        err_ << '\n' << std::flush;
        return onEnd;
      }
      // Trimming also removes the CR of input with CR LF line ends, and folding lets the
      // comparisons below list lower-case words only.
      std::string a = FoldAscii(Trim(line));
      // Only yes and no can be extended to the rest. "c!" is not in the list, keeps its mark,
      // matches nothing below and is asked again.
      if (applyToRest && a.size() > 1 && a.back() == '!' &&
          (a == "y!" || a == "yes!" || a == "はい!" || a == "n!" || a == "no!" || a == "いいえ!")) {
        *applyToRest = true;
        // The mark is one byte, so removing the last byte is right after the Japanese words too,
        // and the plain comparisons below then apply.
        a.pop_back();
      }
      if (buttons != MsgButtons::OkCancel) {
        if (a == "y" || a == "yes" || a == "はい") return MsgResult::Yes;
        if (a == "n" || a == "no" || a == "いいえ") return MsgResult::No;
      } else if (a == "o" || a == "ok") {
        return MsgResult::Ok;
      }
      // In a yes/no question "c" is not an answer, because the caller is offered no cancel result
      // there; the loop asks again.
      if (buttons != MsgButtons::YesNo && (a == "c" || a == "cancel" || a == "キャンセル")) {
        return MsgResult::Cancel;
      }
    }
  }

  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string&) override {
    out_.flush();
    if (title != kAppTitle) err_ << title << ": ";
    err_ << TerminalText(prompt) << '\n' << "> " << std::flush;
    std::string line;
    // End of input gives the same empty string as an empty line, so callers cannot tell the two
    // apart.
    if (!std::getline(in_, line)) return {};
    // Only the CR of a CR LF line end is removed. Other blanks stay, as they may belong to the
    // text entered, unlike in the answers that Ask trims.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  // The streams are held by reference and must outlive the prompter.
  std::istream& in_;
  std::ostream& err_;
  std::ostream& out_;
};

// The optional members keep "not given" apart from a given value. After ParseArgs has succeeded
// without help, profile holds a name, and local and removable are either both set or both empty.
struct Options {
  std::string profileDir;
  bool profileDirGiven = false;
  bool check = false;
  bool waitDrive = false;
  std::optional<std::string> local, removable;
  std::optional<std::string> profile;
  bool help = false;
  bool rewrite = false;
  std::optional<int> keyFd, oldKeyFd;
};

// A descriptor number of --key-fd / --old-key-fd; empty when value is none.
std::optional<int> ParseFd(const std::string& value) {
  // The limit of six digits keeps std::stoi from overflowing, and the digit check keeps it from
  // throwing. "3" gives 3; "-1", "3x" and "1234567" give nothing.
  if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(value);
}

// Fills opts; returns the error text for a bad command line, empty when it is good.
std::string ParseArgs(const std::vector<std::string>& args, Options& opts) {
  // Set by "--", after which every argument counts as a name; this is how a profile whose name
  // starts with a dash can be given.
  bool onlyNames = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are too short to be options and are taken as names; the
    // empty one is refused after the loop.
    if (!onlyNames && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        onlyNames = true;
        continue;
      }
      if (a == "--help" || a == "-h") {
        opts.help = true;
        continue;
      }
      if (a == "--check") {
        opts.check = true;
        continue;
      }
      if (a == "--rewrite-drive") {
        opts.rewrite = true;
        continue;
      }
      if (a == "--wait-drive") {
        opts.waitDrive = true;
        continue;
      }
      std::string name = a, value;
      bool hasValue = false;
      // Splits at the first "=" only, so "--local=/a=b" gives the name "--local" and the value
      // "/a=b".
      if (const size_t eq = a.find('='); eq != std::string::npos && a.starts_with("--")) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        hasValue = true;
      }
      if (name == "--key-fd" || name == "--old-key-fd") {
        // Advancing i consumes the value, which would otherwise be read as the profile name. When
        // no argument follows, value stays empty and ParseFd refuses it.
        if (!hasValue && i + 1 < args.size()) value = args[++i];
        const std::optional<int> fd = ParseFd(value);
        if (!fd) return "オプション " + name + " にはファイル記述子の番号が必要です。";
        (name == "--key-fd" ? opts.keyFd : opts.oldKeyFd) = fd;
        continue;
      }
      // Switches that take no value were matched whole above, so "--check=1" ends up here as an
      // unknown option.
      if (name != "--profile-dir" && name != "--local" && name != "--removable") {
        return "不明なオプションです: " + a;
      }
      if (!hasValue) {
        if (i + 1 >= args.size()) return "オプション " + name + " にはフォルダーが必要です。";
        value = args[++i];
      }
      // Catches both "--local=" and an empty argument after the option, before either could be
      // stored as a folder.
      if (value.empty()) return "オプション " + name + " のフォルダーが空です。";
      if (name == "--profile-dir") {
        opts.profileDir = value;
        opts.profileDirGiven = true;
      } else if (name == "--local") {
        opts.local = value;
      } else {
        opts.removable = value;
      }
      continue;
    }
    if (opts.profile) return "プロファイル名は一つだけ指定してください: " + a;
    opts.profile = a;
  }
  // Help needs no profile, so it leaves before the checks on completeness. Errors found in the
  // loop still win: "--help --bogus" reports the unknown option.
  if (opts.help) return {};
  if (!opts.profile) return "プロファイル名を指定してください。";
  if (opts.profile->empty()) return "プロファイル名が空です。";
  if (IsRefusedProfileName(*opts.profile)) {
    return "プロファイル名に使えない文字（/）が含まれています: " + *opts.profile;
  }
  if (opts.rewrite && opts.check) return "--rewrite-drive と --check は一緒に指定できません。";
  // Comparing the two states is true exactly when one folder was given without the other.
  // RunProfile relies on this when it tests local alone and then reads both.
  if (opts.local.has_value() != opts.removable.has_value()) {
    return "--local と --removable は両方とも指定してください。";
  }
  // A relative folder would depend on the folder the command happens to run in, and
  // would be stored that way in the profile.
  const std::pair<const char*, const std::optional<std::string>*> roots[] = {
      {"--local", &opts.local}, {"--removable", &opts.removable}};
  for (const auto& [name, value] : roots) {
    if (*value && !(*value)->starts_with(kSep)) {
      return std::string("オプション ") + name +
             " のフォルダーは絶対パス（/ で始まるパス）で指定してください: " + **value;
    }
  }
  return {};
}

// Until the profile's drive is mounted: its paired folder at the removable root or at
// one other place (the run then asks to use it), or, for a profile without a pairing,
// the removable root there. Looks again at every change of the mount table, and every
// second besides.
void WaitForDrive(FileSystem& fs, ProfileStore& profile, const std::string& removable,
                  std::ostream& err) {
  const DrivePlaces places = DrivePlacesFromEnvironment();
  // The pairing is read once, so every look during the wait uses the same record.
  const PairRecord record = ReadPairRecord(profile);
  MountWatch watch(places.MountTable);
  if (!WherePairedDriveIs(fs, places, record, removable).empty()) return;
  const std::string name = record.label.empty() ? "ドライブ" : "ドライブ「" + record.label + "」";
  // The message is printed only after a first look has failed, and std::endl flushes it before the
  // wait begins. The wait itself has no time limit.
  err << name << "の接続を待っています: " << removable << std::endl;
  while (WherePairedDriveIs(fs, places, record, removable).empty()) watch.WaitChanged(1000);
}

// leftOut: files the completed run left out with their lines (RunTally::LeftOut).
int ExitFor(RunEnd end, size_t leftOut) {
  switch (end) {
    case RunEnd::Completed:
      // The count matters only for a completed run: with three files left out the result is
      // kExitCompletedLeftOut, with none kExitCompleted. A failed or cancelled run keeps its own
      // status whatever the count.
      return leftOut > 0 ? kExitCompletedLeftOut : kExitCompleted;
    case RunEnd::Failed:
      return kExitFailed;
    case RunEnd::Refused:
      return kExitBadArguments;
    case RunEnd::DriveNotConnected:
      return kExitDriveNotConnected;
    case RunEnd::Cancelled:
    case RunEnd::FolderNotCreated:
      return kExitCancelled;
  }
  return kExitFailed;
}

int RunProfile(const Options& opts, std::istream& in, std::ostream& out, std::ostream& err,
               FileSystem& fs, EventLog& events) {
  const std::string dir = WithoutTrailingSeps(opts.profileDir);
  const std::string name = *opts.profile;
  if (!fs.FolderExists(dir)) {
    err << "プロファイルのフォルダーが見つかりません: " << dir << '\n';
    return kExitBadArguments;
  }

  // One run per profile at a time, across the window and other command lines.
  std::unique_ptr<ProfileRun> run;
  try {
    // There are two ways not to get the lock: an exception means the lock file could not be used,
    // a null result means that another run holds the profile. Each has its own message but the
    // same exit status.
    run = ProfileRun::TryStart(fs, events, dir, name);
  } catch (const ErrorValue& e) {
    err << "ロックファイルを作成できません: " << RunLockPathFor(dir, name) << '\n'
        << e.what() << '\n';
    return kExitBadArguments;
  }
  if (!run) {
    err << TerminalText(kMsgProfileBusy) << '\n';
    return kExitBadArguments;
  }

  // The store belongs to run, so run has to stay alive for as long as profile is used, which here
  // is to the end of the function.
  ProfileStore& profile = run->Profile();
  const std::string profilePath = profile.ProfilePath();
  // A dry run tries the given folders and writes nothing: the next plain run still works
  // on the folders the profile names.
  const bool rootsForThisRunOnly = opts.local && opts.check;
  if (opts.local && !rootsForThisRunOnly) {
    try {
      // Written before the existence check below, which is how giving both folders can create a
      // profile that was not there yet.
      profile.WriteProfileValue(kPathSection, kLocalKey, WithSep(*opts.local));
      profile.WriteProfileValue(kPathSection, kRemoveKey, WithSep(*opts.removable));
    } catch (const ErrorValue& e) {
      err << "プロファイルに書き込めません: " << profilePath << '\n' << e.what() << '\n';
      return kExitBadArguments;
    }
  }
  FileIdentity id;
  // With folders for this run only, the profile may be absent, since neither folder is read from
  // it. The identity itself is not used; only the success of the call counts.
  if (!rootsForThisRunOnly && !fs.StatIdentity(profilePath, id)) {
    err << "プロファイルが見つかりません: " << profilePath << '\n'
        << "（--local と --removable を指定すると作成されます）" << '\n';
    return kExitBadArguments;
  }
  const std::string local = rootsForThisRunOnly
                                ? *opts.local
                                : profile.ReadProfileValue(kPathSection, kLocalKey, "");
  const std::string removable = rootsForThisRunOnly
                                    ? *opts.removable
                                    : profile.ReadProfileValue(kPathSection, kRemoveKey, "");
  // Can only concern folders read from the profile, because ParseArgs has already refused empty
  // ones on the command line.
  if (local.empty()) {
    err << "プロファイルにローカルのフォルダー（[Path] Local）がありません: " << profilePath
        << '\n';
    return kExitBadArguments;
  }
  if (removable.empty()) {
    err << "プロファイルにリムーバブルのフォルダー（[Path] Remove）がありません: "
        << profilePath << '\n';
    return kExitBadArguments;
  }

  // A key never comes on the command line; the terminal is asked only when the
  // answers come from it.
  KeyChannels channels{opts.keyFd, opts.oldKeyFd, &in == &std::cin && isatty(STDIN_FILENO)};
  // The rewrite also runs under the profile's lock, which run holds until this function returns.
  if (opts.rewrite) return RunRewrite(fs, profile, WithSep(removable), channels, out, err);
  if (opts.waitDrive) WaitForDrive(fs, profile, WithSep(removable), err);

  StreamLogPane pane(out);
  StreamPrompter prompter(in, err, out);
  // Comes after the wait because KeyForRun may have to look at the drive copy to decide whether a
  // key is needed.
  const std::string cryptKey = KeyForRun(fs, profile, WithSep(removable), channels);
  SodiumCipher cipher;
  // Without a key the cipher is still passed to the run, but no key is set in it.
  if (!cryptKey.empty()) cipher.SetKey(cryptKey);
  SyncInputs inputs{WithSep(local), WithSep(removable), opts.check};
  int status;
  try {
    RunTally tally;
    // The tally is passed by address and read only after Run has returned, so it is declared
    // outside the call but inside the try block.
    const RunEnd end = run->Run(RunPorts{pane, prompter, nullptr, &tally}, &cipher, cryptKey, inputs);
    status = ExitFor(end, tally.LeftOut);
  } catch (const ErrorValue& e) {
    // The log lines written before the failure are flushed first, so that the error follows them
    // when both streams go to one terminal.
    out.flush();
    err << e.what() << '\n';
    status = kExitFailed;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << '\n';
    status = kExitFailed;
  }
  out.flush();
  return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const std::string& programFolder, FileSystem& fs,
           EventLog& events) {
  Options opts;
  // Set before parsing, so that the program folder holds unless --profile-dir replaces it.
  opts.profileDir = programFolder;
  const std::string problem = ParseArgs(args, opts);
  // A bad command line ends here, before a profile or lock file has been touched.
  if (!problem.empty()) {
    err << "tessarine-cli: " << problem << '\n' << kSeeHelp << '\n';
    return kExitBadArguments;
  }
  // Requested help is a success and goes to out, while the hint after a bad command line goes to
  // err.
  if (opts.help) {
    out << kUsage << std::flush;
    return kExitCompleted;
  }
  return RunProfile(opts, in, out, err, fs, events);
}

}  // namespace tess::cli
