#include "runtime/terminal.h"

namespace movarix {

// Without a way to ask, standard error is taken for a file or pipe: progress lines, meant for
// a person watching, are left out rather than mixed into a log.
bool standardErrorIsTerminal() { return false; }

}  // namespace movarix
