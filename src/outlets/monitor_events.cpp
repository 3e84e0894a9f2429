/*
 * Builds MonitorEvent values, each factory setting the kind and only the fields that kind uses
 * while the rest keep their defaults, and keeps a keyed list of listeners that raise calls in
 * registration order. Keys come from a counter starting at 1 and are not handed out twice, so
 * forgetting an unknown or already forgotten key does nothing.
 */
#include "outlets/monitor_events.h"

#include <utility>

namespace movarix {

MonitorEvent MonitorEvent::alarm(const QImage& picture, const QDateTime& when,
                                 const QString& label) {
  MonitorEvent e;
  e.kind = Kind::Alarm;
  e.picture = picture;
  e.when = when;
  e.label = label;
  return e;
}

MonitorEvent MonitorEvent::tamper(const QImage& picture, const QDateTime& when,
                                  const QString& reason) {
  MonitorEvent e;
  e.kind = Kind::Tamper;
  e.picture = picture;
  e.when = when;
  e.reason = reason;
  return e;
}

MonitorEvent MonitorEvent::recordingChanged(bool on, const QString& message) {
  MonitorEvent e;
  e.kind = Kind::Recording;
  e.recording = on;
  e.message = message;
  return e;
}

MonitorEvent MonitorEvent::camera(bool lost, const QString& reason) {
  MonitorEvent e;
  e.kind = Kind::Camera;
  e.cameraLost = lost;
  e.reason = reason;
  return e;
}

int MonitorEvents::listen(Listener listener) {
  const int key = nextKey_++;
  listeners_.push_back({key, std::move(listener)});
  return key;
}

void MonitorEvents::forget(int key) {
  std::erase_if(listeners_, [key](const Entry& e) { return e.key == key; });
}

void MonitorEvents::raise(const MonitorEvent& event) const {
  // A copy: a listener may register or forget another (a window closing at a message).
  const std::vector<Entry> listeners = listeners_;
  // A listener forgotten during the loop is still called for this event; one added during it hears
  // only later events.
  for (const Entry& e : listeners) e.listener(event);
}

}  // namespace movarix
