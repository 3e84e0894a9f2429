#include "app/window_monitor_link.h"

#include <utility>

namespace movarix {

WindowMonitorLink::WindowMonitorLink(std::function<RecordOutcome(bool on)> setRecording,
                                     QString databasePath)
    : setRecording_(std::move(setRecording)), databasePath_(std::move(databasePath)) {}

MonitorStatus WindowMonitorLink::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

void WindowMonitorLink::refresh(const MonitorStatus& status) {
  const std::lock_guard lock(mutex_);
  status_ = status;
}

void WindowMonitorLink::setRecording(bool on, std::function<void(RecordOutcome)> done) {
  // Queued on this object, which lives on the window's thread and goes with the window: the
  // request waits for nothing there, and the caller's thread never waits for the window.
  QMetaObject::invokeMethod(
      this, [this, on, done = std::move(done)] { done(setRecording_(on)); }, Qt::QueuedConnection);
}

}  // namespace movarix
