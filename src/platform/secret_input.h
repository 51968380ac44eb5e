#pragma once
// Key texts from the user, kept out of command lines, logs and other users' reach.

#include <optional>
#include <string>

namespace tess {

// Shows prompt on the controlling terminal and reads one line there with echo off.
// Empty when there is no terminal or input ends. Never raises.
std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt);

// The first line of what fd holds (up to its end or a LF; a CR before it dropped); the
// fd is read to its end and closed. Empty when it cannot be read. Never raises.
std::optional<std::string> ReadSecretFromFd(int fd);

// Takes group and others' permissions off the file at path (a profile that holds a
// key). Never raises: a file system without modes (a drive) keeps what it has.
void KeepOwnerOnly(const std::string& path) noexcept;

}  // namespace tess
