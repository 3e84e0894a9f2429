#pragma once
// The program from start to end: start-up, the monitor window, the message loop and the exit
// routine.

#include "app/app_context.h"
#include "web/web_server.h"

namespace movarix {

// The version every program of the package answers --version with.
inline constexpr char kProgramVersion[] = "1.1";

// Registers the exit routine that releases the program-wide objects.
void registerExitCleanup(AppContext& ctx);

// Start-up, the message loop until the monitor window has closed, then the exit routine.
// Needs a QApplication. With web, the page is served from when the window exists until before
// it goes (its address in one line on standard output, or why not on standard error). Returns
// 0.
int runProgram(AppContext& ctx, const WebServerOptions* web = nullptr);

// The desktop program with the given capture drivers and the real services of this machine.
int runDesktopProgram(int argc, char** argv, bool simulatedCamera);

}  // namespace movarix
