#pragma once
// A background thread that yields to the rest of the program. The implementation is chosen by
// the build for the platform: on POSIX systems the calling thread gets a higher nice value
// (Linux keeps one per thread) and its name shows in the system's thread lists; elsewhere
// nothing changes.

#include <QtGlobal>

namespace movarix {

// Names the calling thread (at most 15 bytes are kept) and lowers its priority by `steps`
// nice levels. False where the system refused the priority or has none to give.
bool lowerThisThread(const char* name, int steps);

}  // namespace movarix
