#pragma once
// Text from outside (a settings file, the command line, a server's reply) made safe to print
// in one line of a message: control characters escaped, and cut short.

#include <QString>

namespace movarix {

// The text with every control character (C0, DEL, C1) written as \n, \r, \t or \xNN, cut after
// maxChars characters of the result with "..." marking the cut.
QString printableExcerpt(const QString& text, int maxChars = 80);

}  // namespace movarix
