#pragma once
// The desktop notification of an alarm: "运动报警" with the time, and the alarm picture, at most
// once a minute. The notification is handed to the notifier from the event loop after the
// detection tick, never inside it. User-interface thread only.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <cstdint>

#include "runtime/services.h"

namespace movarix {

class AlarmNotice : public QObject {
 public:
  static constexpr std::int64_t kGapMs = 60'000;
  static constexpr const char* kSummary = "运动报警";

  // clock (not owned) measures the minute.
  explicit AlarmNotice(const Clock& clock, QObject* parent = nullptr)
      : QObject(parent), clock_(clock) {}

  // notifier: not owned, outliving this object; null: no notification.
  void setNotifier(Notifier* notifier) { notifier_ = notifier; }
  Notifier* notifier() const { return notifier_; }

  // An alarm with its picture at the local time `when`. Returns at once.
  void alarm(const QImage& picture, const QDateTime& when);
  int asked() const { return asked_; }

 private:
  const Clock& clock_;
  Notifier* notifier_ = nullptr;
  bool shownOnce_ = false;
  std::int64_t lastMs_ = 0;
  int asked_ = 0;
};

}  // namespace movarix
