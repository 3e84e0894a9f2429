#pragma once
// The imaging session: opened when the monitor window is created and ended when it closes.
// The JPEG encoder works only while it is open, as a codec library that needs start-up would.

namespace movarix::imaging {

void start();
void shutdown();
bool active();

}  // namespace movarix::imaging
