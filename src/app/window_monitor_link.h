#pragma once
// What the page asks of the monitor window, answered for the page's threads: the status is a
// copy the window refreshes at every detection tick and at each change of recording or camera,
// read under a lock; a press of the record button is posted to the window's thread and runs
// the button's own path there.

#include <QObject>
#include <QPointer>
#include <mutex>

#include "web/monitor_link.h"

namespace movarix {

class MonitorWindow;

class WindowMonitorLink : public QObject, public MonitorLink {
 public:
  // Made on the window's thread; window must outlive every call but those that post to it.
  WindowMonitorLink(MonitorWindow& window, QString databasePath);

  MonitorStatus status() const override;
  // Posts the press to the window's thread; done is called there once the button's path has
  // run. A window gone by then answers that it is closing.
  void pressRecord(std::function<void(RecordOutcome)> done) override;
  QString databasePath() const override { return databasePath_; }

  // The window's thread: the status from now on.
  void refresh(const MonitorStatus& status);

 private:
  QPointer<MonitorWindow> window_;
  const QString databasePath_;
  mutable std::mutex mutex_;
  MonitorStatus status_;
};

}  // namespace movarix
