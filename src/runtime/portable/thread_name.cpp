/*
 * Naming a thread does nothing here; the name is ignored.
 */
#include "runtime/thread_name.h"

namespace movarix {

void nameThisThread(const char*) {}

}  // namespace movarix
