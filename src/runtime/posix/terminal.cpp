#include "runtime/terminal.h"

#include <unistd.h>

#include <cstdio>

namespace movarix {

bool standardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace movarix
