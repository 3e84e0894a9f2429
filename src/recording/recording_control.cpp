#include "recording/recording_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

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

RecordingView RecordingControl::switchTo(bool on, const QString& limitMinutes) {
  if (on == recording_) return {};
  return on ? start(limitMinutes) : stopped();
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
  const bool wasOpen = db_.hasCurrent();
  db_.open(dbPath_);
  QString reason = db_.errorText();
  // A database of this format with other fields would take rows it cannot hold: it is
  // refused before a single row goes in, and left as it was.
  const bool usable = db_.hasCurrent() && hasRecordingFields(db_, &reason);
  if (!usable) {
    if (db_.hasCurrent() && !wasOpen) db_.close();
    RecordingView view;
    view.message =
        messageWithReason(QStringLiteral("录像数据库无法打开,无法录像!"), dbPath_, reason);
    return view;
  }
  recording_ = true;
  db_.goLast();

  // "0" and an empty box keep the limit of an earlier start; anything else replaces it.
  if (limitMinutes != QStringLiteral("0") && !limitMinutes.isEmpty()) {
    const double seconds = static_cast<double>(textToWholeNumber(limitMinutes)) * 60.0;
    recordLimitSeconds_ = saturatingTruncate(seconds);
  }
  recordStartMs_ = clock_.uptimeMs();
  rowsWritten_ = 0;
  return {QString::fromUtf8(kStopCaption), kTimerPeriodMs, {}};
}

void RecordingControl::stop() {
  // Rows still waiting for a lock get one more try; what the lock still refuses is lost with
  // the stop the user asked for.
  writeWaitingRows();
  waiting_.clear();
  lockedSinceMs_ = -1;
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
  } else if (recording_ && !db_.fileInPlace()) {
    // The file was deleted or moved: rows written on would go into a file nobody can find.
    view = rowFailed(db_.errorText());
  } else {
    retain(QDateTime::currentDateTime());
  }
  return view;
}

int RecordingControl::retain(const QDateTime& now) {
  behind_ = false;
  // Rows waiting for another program's lock would wait longer behind a deletion.
  if (!recording_ || playerOpen_ || !waiting_.empty()) return 0;
  int rows = 0;
  if (keepDays_ > 0) {
    rows = rowsDatedBefore(now.addDays(-keepDays_), kRetentionBatchRows);
    if (rows > 0) rows = withinBatchBytes(rows, kRetentionBatchBytes);
  }
  // A failed deletion changed nothing; the next tick tries again.
  if (rows > 0) return db_.deleteOldest(rows) ? rows : 0;
  if (maxBytes_ <= 0) return 0;
  const std::int64_t started = clock_.uptimeMs();
  int deleted = 0;
  for (int batch = 0;; ++batch) {
    if (batch == kSizeBatchesARound ||
        (batch > 0 && clock_.uptimeMs() - started >= kRetentionRoundMs)) {
      behind_ = rowsOverSize() > 0;
      break;
    }
    rows = rowsOverSize();
    if (rows == 0 || !db_.deleteOldest(rows)) break;
    deleted += rows;
  }
  return deleted;
}

// How many of the first `limit` records are older than cutoff. Rows are appended in time
// order, so the run stops at the first dated row that is not older; a row without a readable
// date counts only when an older dated row follows it.
int RecordingControl::rowsDatedBefore(const QDateTime& cutoff, int limit) {
  int rows = 0;
  db_.scanFields(1, limit, {kDateField}, {}, [&](const TableDatabase::ScanRow& row) {
    const std::optional<QDateTime> date = parseDateTimeText(row.texts[0]);
    if (!date) return true;
    if (*date >= cutoff) return false;
    rows = row.number;
    return true;
  });
  return rows;
}

// How many of the oldest rows to delete to bring the records under the size limit: as many as
// hold the bytes over it, at most one batch and never the newest row.
int RecordingControl::rowsOverSize() {
  const std::int64_t used = db_.usedBytes();
  const int count = db_.recordCount();
  if (used <= maxBytes_ || count <= 1) return 0;
  return withinBatchBytes(std::min(kRetentionBatchRows, count - 1), used - maxBytes_);
}

// Of the first `rows` rows, as many as hold wantedBytes (all of them when they hold less), cut
// to the batch's bytes; at least one.
int RecordingControl::withinBatchBytes(int rows, std::int64_t wantedBytes) {
  // The texts of a row (indicator, date and duration) and its share of the table take some
  // fifty bytes besides the picture.
  constexpr std::int64_t kRowTextBytes = 50;
  std::vector<std::int64_t> sizes;
  if (!db_.byteFieldSizes(1, rows, &sizes)) return 0;
  std::int64_t total = 0;
  int taken = 0;
  for (const std::int64_t picture : sizes) {
    const std::int64_t size = picture + kRowTextBytes;
    if (taken > 0 && total + size > kRetentionBatchBytes) break;
    total += size;
    ++taken;
    if (total >= wantedBytes) break;
  }
  return taken;
}

QString RecordingControl::recordFolder() const { return QFileInfo(dbPath_).absolutePath(); }

QString RecordingControl::lowSpaceMessage(const QString& what) const {
  const auto mb = [](std::int64_t bytes) { return QString::number(bytes / (1024 * 1024)); };
  return messageWithReason(what, recordFolder(),
                           QStringLiteral("剩余空间 %1 MB,至少需要 %2 MB")
                               .arg(mb(floor_.lastFreeBytes()), mb(floor_.minBytes())));
}

RecordingView RecordingControl::rowFailed(const QString& reason) {
  waiting_.clear();  // the stop must not try them again
  RecordingView view = stopped();
  view.message = messageWithReason(QStringLiteral("录像数据无法写入,录像已停止!"), dbPath_, reason);
  return view;
}

void RecordingControl::writeWaitingRows() {
  while (!waiting_.empty() && db_.appendRecord(waiting_.front())) {
    waiting_.pop_front();
    ++rowsWritten_;
  }
}

RecordingView RecordingControl::appendRow(std::vector<NamedValue> row) {
  waiting_.push_back(std::move(row));
  writeWaitingRows();
  if (waiting_.empty()) {
    lockedSinceMs_ = -1;
    return {};
  }
  const QString reason = db_.errorText();
  if (db_.failure() != TableDatabase::Failure::Locked) return rowFailed(reason);
  // Another program holds the lock: the rows wait, unless it has held it too long. Each tick
  // tries once, so the interface waits at most the busy timeout a tick.
  const std::int64_t now = clock_.uptimeMs();
  if (lockedSinceMs_ < 0) lockedSinceMs_ = now;
  if (now - lockedSinceMs_ < kLockPatienceMs) return {};
  return rowFailed(QStringLiteral("录像数据库被其他程序锁定 (%1)").arg(reason));
}

RecordingView RecordingControl::recordFirstFrame(const QImage& frame) {
  if (!recording_ || !firstFramePending_) return {};
  firstFramePending_ = false;
  QByteArray jpeg;
  jpeg_.encode(frame, jpeg);
  return appendRow(firstFrameRow(jpeg, QDateTime::currentDateTime()));
}

RecordingView RecordingControl::recordAlarmTick(const QImage& frame) {
  if (!recording_) return {};
  QByteArray jpeg;
  jpeg_.encode(frame, jpeg);
  // The elapsed time is taken after the encoding.
  return appendRow(alarmRow(jpeg, elapsedSeconds(), QDateTime::currentDateTime()));
}

RecordingView RecordingControl::recordQuietTick() {
  if (!recording_) return {};
  return appendRow(quietRow(elapsedSeconds(), QDateTime::currentDateTime()));
}

}  // namespace movarix
