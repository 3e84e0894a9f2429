#pragma once
// Every outlet of the monitor's events, registered in one place: the tone, the user's command,
// the desktop notification, the tray, the page (while ctx.page is set) and the pushes to the
// phone (while ctx.pushNotifier is set), in that order. The monitor window calls it once its
// tray exists; the page and the pushes only set their pointers. User-interface thread.

#include <vector>

#include "app/app_context.h"

namespace movarix {

class MonitorTray;

// Returns the keys to forget (ctx.events.forget) when the window goes.
std::vector<int> registerOutlets(AppContext& ctx, MonitorTray& tray);

}  // namespace movarix
