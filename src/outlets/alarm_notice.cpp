/*
 * Limits alarm notifications to one per kGapMs, counts each one accepted, and hands it to the
 * notifier on a later event-loop turn.
 */
#include "outlets/alarm_notice.h"

#include <QTimer>

namespace movarix {

void AlarmNotice::alarm(const QImage& picture, const QDateTime& when) {
  if (!notifier_) return;
  const std::int64_t now = clock_.uptimeMs();
  if (shownOnce_ && now - lastMs_ < kGapMs) return;
  shownOnce_ = true;
  lastMs_ = now;
  ++asked_;
  const QString summary =
      QString::fromUtf8(kSummary) + QLatin1Char(' ') + when.toString(QStringLiteral("HH:mm:ss"));
  const QString body = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // The summary, body and picture are captured by value, and notifier_ is read again when the call
  // runs, so a notifier cleared meanwhile shows nothing.
  QTimer::singleShot(0, this, [this, summary, body, picture] {
    if (notifier_) notifier_->show(summary, body, picture);
  });
}

}  // namespace movarix
