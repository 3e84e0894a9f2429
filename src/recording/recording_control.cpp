#include "recording/recording_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cmath>

#include "recording/jpeg_codec.h"
#include "recording/recording_store.h"
#include "runtime/text_number.h"

namespace movarix {
namespace {

// The path on the first line, and on a second the reason the database gave, when it gave one.
QString messageWithReason(const QString& what, const QString& path, const QString& reason) {
  QString text = what + QLatin1Char('\n') + QDir::toNativeSeparators(path);
  if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
  return text;
}

}  // namespace

double RecordingControl::elapsedSeconds() const {
  return static_cast<double>(clock_.uptimeMs() - recordStartMs_) / 1000.0;
}

RecordingView RecordingControl::click(const QString& caption, const QString& limitMinutes) {
  if (caption == QString::fromUtf8(kStartCaption)) return start(limitMinutes);
  return stopped();
}

RecordingView RecordingControl::start(const QString& limitMinutes) {
  // Before the first activation has prepared the store there is nowhere to record to.
  if (!storeReady()) return {};

  if (!floor_.enough(recordFolder(), clock_.uptimeMs(), true)) {
    RecordingView view;
    view.message = lowSpaceMessage(QStringLiteral("磁盘空间不足,无法录像!"));
    return view;
  }

  // When the player has the database open already, this open fails and the rows go to the
  // database that is current.
  db_.open(dbPath_);
  if (!db_.hasCurrent()) {
    RecordingView view;
    view.message =
        messageWithReason(QStringLiteral("录像数据库无法打开,无法录像!"), dbPath_, db_.errorText());
    return view;
  }
  recording_ = true;
  db_.goLast();

  // "0" and an empty box keep the limit of an earlier start; anything else replaces it.
  if (limitMinutes != QStringLiteral("0") && !limitMinutes.isEmpty()) {
    const double seconds = static_cast<double>(textToWholeNumber(limitMinutes)) * 60.0;
    recordLimitSeconds_ = static_cast<std::int64_t>(std::trunc(seconds));
  }
  recordStartMs_ = clock_.uptimeMs();
  return {QString::fromUtf8(kStopCaption), kTimerPeriodMs, {}};
}

void RecordingControl::stop() {
  recording_ = false;
  db_.close();
}

RecordingView RecordingControl::stopped() {
  stop();
  return {QString::fromUtf8(kStartCaption), 0, {}};
}

RecordingView RecordingControl::timerTick() {
  const auto e = static_cast<std::int32_t>(std::trunc(elapsedSeconds()));
  RecordingView view{QString::number(e), std::nullopt, {}};
  if (recordLimitSeconds_ > 0 && static_cast<std::int64_t>(e) >= recordLimitSeconds_) {
    view = stopped();
  } else if (recording_ && !floor_.enough(recordFolder(), clock_.uptimeMs(), true)) {
    // Every row written so far is in the file; the recording stops before the disk is full.
    view = stopped();
    view.message = lowSpaceMessage(QStringLiteral("磁盘空间不足,录像已停止!"));
  }
  return view;
}

QString RecordingControl::recordFolder() const { return QFileInfo(dbPath_).absolutePath(); }

QString RecordingControl::lowSpaceMessage(const QString& what) const {
  const auto mb = [](std::int64_t bytes) { return QString::number(bytes / (1024 * 1024)); };
  return what + QLatin1Char('\n') + QDir::toNativeSeparators(recordFolder()) + QLatin1Char('\n') +
         QStringLiteral("剩余空间 %1 MB,至少需要 %2 MB")
             .arg(mb(floor_.lastFreeBytes()), mb(floor_.minBytes()));
}

RecordingView RecordingControl::rowFailed() {
  // The reason is read before the stop: closing the database clears it.
  const QString reason = db_.errorText();
  RecordingView view = stopped();
  view.message = messageWithReason(QStringLiteral("录像数据无法写入,录像已停止!"), dbPath_, reason);
  return view;
}

RecordingView RecordingControl::recordFirstFrame(const QByteArray& frameBmp) {
  if (!recording_ || !firstFramePending_) return {};
  firstFramePending_ = false;
  QByteArray jpeg;
  bmpToJpeg(frameBmp, jpeg);
  if (!appendFirstFrameRow(db_, jpeg, QDateTime::currentDateTime())) return rowFailed();
  return {};
}

RecordingView RecordingControl::recordAlarmTick(const QByteArray& frameBmp) {
  if (!recording_) return {};
  QByteArray jpeg;
  bmpToJpeg(frameBmp, jpeg);
  // The elapsed time is taken after the encoding.
  if (!appendAlarmRow(db_, jpeg, elapsedSeconds(), QDateTime::currentDateTime())) {
    return rowFailed();
  }
  return {};
}

RecordingView RecordingControl::recordQuietTick() {
  if (!recording_) return {};
  if (!appendQuietRow(db_, elapsedSeconds(), QDateTime::currentDateTime())) return rowFailed();
  return {};
}

}  // namespace movarix
