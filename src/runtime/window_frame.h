#pragma once
// What a program can ask of the window manager about a window's frame, where the platform has
// a way to ask it.

class QWidget;

namespace movarix {

// Asks the window manager to offer no Move for the window (no Move in its system menu, no
// dragging by the title bar). Qt rewrites the window manager's hints whenever the window's
// flags change, so call it whenever the window is about to be shown. Does nothing where the
// platform has no such request.
void forbidMoving(QWidget* window);

}  // namespace movarix
