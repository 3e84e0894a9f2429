#include "app/outlet_registry.h"

#include "app/monitor_tray.h"
#include "app/page_events.h"
#include "outlets/alarm.h"

namespace movarix {

std::vector<int> registerOutlets(AppContext& ctx, MonitorTray& tray) {
  std::vector<int> keys;
  // The tone first: it is the outlet nearest the moment. Its guard counts from the end of the
  // previous alarm tick, row writing included.
  keys.push_back(ctx.events.listen([&ctx](const MonitorEvent& e) {
    if (e.kind == MonitorEvent::Kind::Alarm)
      playAlarm(true, ctx.detection.lastAlarmMs, ctx.services.clock, ctx.services.audio);
  }));
  // The command and the notification only take note here and start after the tick.
  keys.push_back(ctx.events.listen([&ctx](const MonitorEvent& e) {
    if (e.kind == MonitorEvent::Kind::Alarm) ctx.alarmCommand.alarm(e.picture, e.when);
  }));
  keys.push_back(ctx.events.listen([&ctx](const MonitorEvent& e) {
    if (e.kind == MonitorEvent::Kind::Alarm) ctx.alarmNotice.alarm(e.picture, e.when);
  }));
  keys.push_back(ctx.events.listen([&tray](const MonitorEvent& e) { tray.heard(e); }));
  tray.setArming(&ctx.arming);
  keys.push_back(ctx.events.listen([&ctx](const MonitorEvent& e) {
    if (!ctx.page) return;
    const PageEvent p = pageEventOf(e);
    ctx.page->publishEvent(p.name, p.json);
  }));
  // The pushes decide here and send on their own threads: the tick only hands a message over.
  keys.push_back(ctx.events.listen([&ctx](const MonitorEvent& e) {
    if (ctx.pushNotifier) ctx.pushNotifier->heard(e);
  }));
  return keys;
}

}  // namespace movarix
