#include "runtime/thread_priority.h"

namespace movarix {

// Without a thread priority of the system's, the thread runs as any other.
bool lowerThisThread(const char*, int) { return false; }

}  // namespace movarix
