/*
 * Reads a secret as one line, from the controlling terminal or a given descriptor, and strips a
 * file's mode to its owner's bits. Both readers go through ReadLine and close their descriptor
 * before returning. An empty line yields an empty string, not nullopt.
 */
#include "platform/secret_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tess {

namespace {

// One line from fd, byte by byte so that nothing past it is taken; false at once at
// the end of input.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  bool any = false;
  for (;;) {
    const ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // Input ending or failing after "ab" still yields "ab"; with no byte read, the result is
    // false.
    if (r <= 0) return any;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace

std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  WriteAll(tty, prompt);
  termios old{};
  const bool masked = tcgetattr(tty, &old) == 0;
  if (masked) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the Enter key's newline, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = ReadLine(tty, line);
  if (masked) tcsetattr(tty, TCSAFLUSH, &old);
  close(tty);
  if (!got) return std::nullopt;
  return line;
}

std::optional<std::string> ReadSecretFromFd(int fd) {
  std::string line;
  const bool got = ReadLine(fd, line);
  // Draining lets a pipe's writer finish instead of hitting SIGPIPE at the close.
  char sink[256];
  while (read(fd, sink, sizeof sink) > 0) {
  }
  close(fd);
  if (!got) return std::nullopt;
  return line;
}

void KeepOwnerOnly(const std::string& path) noexcept {
  struct stat st {};
  // For 0644, the test finds 044 and chmod sets 0600; 0600 needs no call.
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  (void)chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace tess
