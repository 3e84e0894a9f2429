// Platforms without a way to ask the window manager for a frame without Move.

#include "runtime/window_frame.h"

namespace movarix {

void forbidMoving(QWidget*) {}

}  // namespace movarix
