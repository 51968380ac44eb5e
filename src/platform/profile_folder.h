#pragma once
// Where the profiles live. A copy of the program in a folder the user may write (the
// build folder, a copy unpacked into the home folder or onto a stick) keeps its profiles
// beside the executable, so that it stays portable. A program installed into one of the
// system's program folders (/usr/bin from the package), which the user cannot write and
// which must not collect profiles even when root runs it, keeps them in the user's
// configuration folder of the XDG base directories: $XDG_CONFIG_HOME/tessarine, by
// default ~/.config/tessarine.

#include <string>
#include <string_view>

namespace tess {

// The base folder named by an XDG variable (such as "XDG_CONFIG_HOME") when it holds an
// absolute path, else $HOME + "/" + homeRelative (such as ".config"); no trailing
// separator. Empty when neither variable holds an absolute path.
std::string XdgBaseFolder(const char* variable, std::string_view homeRelative);

// True for the folders the system keeps its programs in (/usr/bin, /usr/local/bin, ...).
bool IsSystemProgramFolder(std::string_view folder);

// The choice itself, from values: programFolder when it is writable and not a system
// program folder; else configHome + "/tessarine"; programFolder when configHome is empty
// (no home to go to: writes then fail there and are reported as any refused write).
std::string ChooseProfileFolder(const std::string& programFolder, bool programFolderWritable,
                                const std::string& configHome);

// The profile folder of a program in programFolder (the window and tessarine-cli's
// --profile-dir take it for ProgramFolder()): ChooseProfileFolder over programFolder, its
// write permission for the effective user and XdgBaseFolder("XDG_CONFIG_HOME", ".config"). A configuration folder
// that is missing is made (mode 0700, with the folders above it); raises nothing: when
// it cannot be made, the first write of a profile reports why.
std::string ProfileFolder(const std::string& programFolder);

}  // namespace tess
