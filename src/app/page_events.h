#pragma once
// The page as one of the monitor's outlets: each event, as its name and one line of JSON, for
// every open page (web/monitor_link.h, EventSink). User-interface thread.

#include <QByteArray>

#include "outlets/monitor_events.h"
#include "web/monitor_link.h"

namespace movarix {

struct PageEvent {
  QByteArray name;  // "alarm", "recording", "camera" or "tamper"
  QByteArray json;  // one line
};

// alarm {"time":"2026-12-14T14:07:09"} (local time), recording {"recording":true,"message":""},
// camera {"state":"lost"|"back","reason":"..."}, tamper {"time":"...","reason":"..."}.
PageEvent pageEventOf(const MonitorEvent& event);

// Registers sink (not owned; until forgotten by the key returned) as a listener of events.
int listenForPage(MonitorEvents& events, EventSink& sink);

}  // namespace movarix
