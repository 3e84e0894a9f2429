/*
 * Terminal checks use isatty. A secret line is read with echo switched off only when the input is
 * a terminal whose settings can be read, and those settings are put back before returning.
 */
#include "runtime/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace movarix {

bool standardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

bool isTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) != 0; }

std::optional<QByteArray> readSecretLine(std::FILE* in, qsizetype maxBytes) {
  const int fd = fileno(in);
  termios saved{};
  const bool hide = isatty(fd) != 0 && tcgetattr(fd, &saved) == 0;
  if (hide) {
    termios quiet = saved;
    // The line end still shows, so that the terminal's own line editing keeps working.
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  QByteArray line;
  bool tooLong = false;
  bool any = false;
  for (;;) {
    const int c = std::fgetc(in);
    if (c == EOF) {
      // A signal that interrupts fgetc is retried rather than taken for the end of input.
      if (std::ferror(in) && errno == EINTR) {
        std::clearerr(in);
        continue;
      }
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() < maxBytes) {
      line.append(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (hide) tcsetattr(fd, TCSAFLUSH, &saved);
  // When nothing was read, or the line is longer than maxBytes, no line is returned: with maxBytes
  // 4, "hello" is refused.
  if (!any || tooLong) return std::nullopt;
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace movarix
