#pragma once
// Names the calling thread, so that a per-thread measure (top -H, /proc/PID/task/*/comm, perf)
// reads it by name. The implementation is chosen by the build for the platform; where the
// system takes no name, nothing happens.

namespace movarix {

// name: at most 15 bytes (Linux's limit; a longer one is cut).
void nameThisThread(const char* name);

}  // namespace movarix
