/*
 * Turns each monitor event into an event name and one line of compact JSON for the page, and
 * registers a listener that hands every event it hears, converted this way, to a sink.
 */
#include "app/page_events.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace movarix {

PageEvent pageEventOf(const MonitorEvent& event) {
  QJsonObject o;
  QByteArray name;
  switch (event.kind) {
    case MonitorEvent::Kind::Alarm:
      name = "alarm";
      o.insert(QStringLiteral("time"), event.when.toString(Qt::ISODate));
      break;
    case MonitorEvent::Kind::Recording:
      name = "recording";
      o.insert(QStringLiteral("recording"), event.recording);
      o.insert(QStringLiteral("message"), event.message);
      break;
    case MonitorEvent::Kind::Camera:
      name = "camera";
      // cameraLost picks the state: true gives "lost", false gives "back".
      o.insert(QStringLiteral("state"),
               event.cameraLost ? QStringLiteral("lost") : QStringLiteral("back"));
      o.insert(QStringLiteral("reason"), event.reason);
      break;
    case MonitorEvent::Kind::Tamper:
      name = "tamper";
      o.insert(QStringLiteral("time"), event.when.toString(Qt::ISODate));
      o.insert(QStringLiteral("reason"), event.reason);
      break;
  }
  // Compact JSON escapes line ends inside strings: one line, as an event's data must be.
  return {name, QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

int listenForPage(MonitorEvents& events, EventSink& sink) {
  // The sink is captured by reference, so it must stay alive until the returned key is forgotten.
  return events.listen([&sink](const MonitorEvent& event) {
    const PageEvent e = pageEventOf(event);
    sink.publishEvent(e.name, e.json);
  });
}

}  // namespace movarix
