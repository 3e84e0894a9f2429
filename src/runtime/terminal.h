#pragma once
// Whether the program's standard streams reach a person at a terminal, and reading a secret
// from one without showing it.

#include <QByteArray>
#include <cstdio>
#include <optional>

namespace movarix {

// True when standard error is a terminal (a console window), false when it goes to a file, a
// pipe or nowhere.
bool standardErrorIsTerminal();

// True when stream is a terminal.
bool isTerminal(std::FILE* stream);

// Reads one line from in, without its line end; when in is a terminal, what is typed is not
// shown (the terminal's echo is off while reading, and restored after, a line end shown in its
// place). Empty optional at the end of the input before any byte, or when the line is longer
// than maxBytes (the rest of it is read and dropped).
std::optional<QByteArray> readSecretLine(std::FILE* in, qsizetype maxBytes);

}  // namespace movarix
