/*
 * One process-wide flag: start sets it, shutdown clears it, active reads it.
 */
#include "runtime/imaging_session.h"

namespace movarix::imaging {
namespace {
bool g_active = false;
}

void start() { g_active = true; }
void shutdown() { g_active = false; }
bool active() { return g_active; }

}  // namespace movarix::imaging
