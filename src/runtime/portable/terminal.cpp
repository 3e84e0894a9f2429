#include "runtime/terminal.h"

namespace movarix {

// Without a way to ask, standard error is taken for a file or pipe: progress lines, meant for
// a person watching, are left out rather than mixed into a log.
bool standardErrorIsTerminal() { return false; }

bool isTerminal(std::FILE*) { return false; }

// Without a way to switch the echo off the line is read as it comes: such a system is taken
// for one without terminals, where the secret comes through a pipe.
std::optional<QByteArray> readSecretLine(std::FILE* in, qsizetype maxBytes) {
  QByteArray line;
  bool tooLong = false;
  bool any = false;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    any = true;
    if (c == '\n') break;
    if (line.size() < maxBytes) {
      line.append(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!any || tooLong) return std::nullopt;
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace movarix
