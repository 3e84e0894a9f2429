#pragma once
// What the page asks of the monitor window, answered for the page's threads: the status is a
// copy the window refreshes at every detection tick and at each change of recording or camera,
// read under a lock; recording on or off is posted to the window's thread and runs the
// window's own path there.

#include <QObject>
#include <functional>
#include <mutex>

#include "web/monitor_link.h"

namespace movarix {

class WindowMonitorLink : public QObject, public MonitorLink {
 public:
  // Made on the window's thread, and owned by the window: setRecording runs there (the
  // window's setRecording as the page asks it).
  WindowMonitorLink(std::function<RecordOutcome(bool on)> setRecording, QString databasePath);

  MonitorStatus status() const override;
  // Posts the request to the window's thread; done is called there once the window's path
  // has run.
  void setRecording(bool on, std::function<void(RecordOutcome)> done) override;
  QString databasePath() const override { return databasePath_; }

  // The window's thread: the status from now on.
  void refresh(const MonitorStatus& status);

 private:
  const std::function<RecordOutcome(bool on)> setRecording_;
  const QString databasePath_;
  mutable std::mutex mutex_;
  MonitorStatus status_;
};

}  // namespace movarix
