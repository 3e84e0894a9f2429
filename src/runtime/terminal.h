#pragma once
// Whether the program's standard streams reach a person at a terminal.

namespace movarix {

// True when standard error is a terminal (a console window), false when it goes to a file, a
// pipe or nowhere.
bool standardErrorIsTerminal();

}  // namespace movarix
