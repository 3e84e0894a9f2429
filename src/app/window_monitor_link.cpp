#include "app/window_monitor_link.h"

#include <utility>

#include "app/monitor_window.h"

namespace movarix {

WindowMonitorLink::WindowMonitorLink(MonitorWindow& window, QString databasePath)
    : window_(&window), databasePath_(std::move(databasePath)) {}

MonitorStatus WindowMonitorLink::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

void WindowMonitorLink::refresh(const MonitorStatus& status) {
  const std::lock_guard lock(mutex_);
  status_ = status;
}

void WindowMonitorLink::pressRecord(std::function<void(RecordOutcome)> done) {
  // Queued on this object, which lives on the window's thread: the press waits for nothing
  // there, and the caller's thread never waits for the window.
  QMetaObject::invokeMethod(
      this,
      [this, done = std::move(done)] {
        if (!window_ || window_->closing()) {
          done({false, QStringLiteral("the monitor is closing")});
          return;
        }
        done(window_->pressRecordFromPage());
      },
      Qt::QueuedConnection);
}

}  // namespace movarix
