#include "recording/recording_control.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <cmath>

#include "recording/jpeg_codec.h"
#include "recording/recording_store.h"
#include "runtime/text_number.h"

namespace movarix {

RecordingControl::RecordingControl(AppContext& ctx, QPushButton* button, QLineEdit* limitMinutes,
                                   FormTimer* timer)
    : ctx_(ctx), button_(button), limitMinutes_(limitMinutes), timer_(timer) {}

double RecordingControl::elapsedSeconds() const {
  const std::int64_t now = ctx_.services.clock->uptimeMs();
  return static_cast<double>(now - ctx_.state.recordStartTick) / 1000.0;
}

void RecordingControl::buttonClicked() {
  if (button_->text() == QString::fromUtf8(kStartCaption)) {
    start();
  } else {
    stop();
  }
}

void RecordingControl::start() {
  ProgramState& s = ctx_.state;
  // Before the first activation has prepared the store there is nowhere to record to.
  if (!s.storeReady()) return;

  // When the player has the database open already, this open fails and the rows go to the
  // database that is current.
  ctx_.database.open(s.dbPath);
  if (!ctx_.database.hasCurrent()) {
    ctx_.runtime.messageBox(
        QStringLiteral("录像数据库无法打开,无法录像!\n%1").arg(QDir::toNativeSeparators(s.dbPath)),
        QStringLiteral("错误"));
    return;
  }
  button_->setText(QString::fromUtf8(kStopCaption));
  s.recording = true;
  ctx_.database.goLast();

  // "0" and an empty box keep the limit of an earlier start; anything else replaces it.
  if (limitMinutes_->text() != QStringLiteral("0") && !limitMinutes_->text().isEmpty()) {
    const double seconds = static_cast<double>(textToWholeNumber(limitMinutes_->text())) * 60.0;
    s.recordLimitSeconds = saturatingTruncate(seconds);
  }
  s.recordStartTick = ctx_.services.clock->uptimeMs();
  timer_->setPeriod(kTimerPeriodMs);
}

void RecordingControl::stop() {
  button_->setText(QString::fromUtf8(kStartCaption));
  ctx_.state.recording = false;
  ctx_.database.close();
  timer_->setPeriod(0);
}

void RecordingControl::timerTick() {
  const auto e = static_cast<std::int32_t>(std::trunc(elapsedSeconds()));
  button_->setText(QString::number(e));
  const std::int64_t limit = ctx_.state.recordLimitSeconds;
  if (limit > 0 && static_cast<std::int64_t>(e) >= limit) stop();
}

void RecordingControl::rowFailed() {
  if (!ctx_.state.recording) return;
  stop();
  // The message waits until the detection tick has finished: a modal box inside the tick
  // would let further ticks run in the middle of this one.
  const QString path = QDir::toNativeSeparators(ctx_.state.dbPath);
  AppContext* ctx = &ctx_;
  QTimer::singleShot(0, button_, [ctx, path] {
    ctx->runtime.messageBox(QStringLiteral("录像数据无法写入,录像已停止!\n%1").arg(path),
                            QStringLiteral("错误"));
  });
}

void RecordingControl::recordFirstFrame(const QByteArray& frameBmp) {
  QByteArray jpeg;
  bmpToJpeg(frameBmp, jpeg);
  if (!appendFirstFrameRow(ctx_.database, jpeg, QDateTime::currentDateTime())) rowFailed();
}

void RecordingControl::recordAlarmTick(const QByteArray& frameBmp) {
  QByteArray jpeg;
  bmpToJpeg(frameBmp, jpeg);
  // The elapsed time is taken after the encoding.
  if (!appendAlarmRow(ctx_.database, jpeg, elapsedSeconds(), QDateTime::currentDateTime())) {
    rowFailed();
  }
}

void RecordingControl::recordQuietTick() {
  if (!appendQuietRow(ctx_.database, elapsedSeconds(), QDateTime::currentDateTime())) {
    rowFailed();
  }
}

}  // namespace movarix
