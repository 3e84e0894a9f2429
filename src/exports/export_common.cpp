#include "exports/export_common.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>

#include "recording/recording_store.h"

namespace movarix {
namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The meter shows its line from the first row on, with the time left once the export has run
// this long (the rate of its first rows says little), and redraws no more often than the
// refresh interval: a terminal that is written to on every row slows the export down.
constexpr std::int64_t kRateAfterMs = 1000;
constexpr std::int64_t kRefreshMs = 250;

}  // namespace

QString recordingFieldsProblem(const TableDatabase& db) {
  QString reason;
  if (hasRecordingFields(db, &reason)) return {};
  return QStringLiteral("the database is not a recording: %1").arg(reason);
}

QString resolveSpan(const TableDatabase& db, int from, int to, RecordSpan& span) {
  if (const QString problem = recordingFieldsProblem(db); !problem.isEmpty()) return problem;
  if (from > to) {
    return QStringLiteral("the span is empty: --from %1 lies after --to %2").arg(from).arg(to);
  }
  const int count = db.recordCount();
  if (count == 0) return QStringLiteral("the recording holds no rows");
  span.first = std::max(from, 1);
  span.last = std::min(to, count);
  if (span.first > span.last) {
    return QStringLiteral("the span holds no rows: the recording has records 1 to %1").arg(count);
  }
  return {};
}

PendingOutput::PendingOutput(const QString& finalPath)
    : finalPath_(QFileInfo(finalPath).absoluteFilePath()) {}

PendingOutput::~PendingOutput() = default;  // QTemporaryFile removes an uncommitted file

QString PendingOutput::begin() {
  const QFileInfo target(finalPath_);
  if (target.isDir()) return QStringLiteral("%1 is a folder").arg(finalPath_);
  if (!target.dir().exists()) {
    return QStringLiteral("the folder of %1 does not exist").arg(finalPath_);
  }
  temp_ = std::make_unique<QTemporaryFile>(finalPath_ + QStringLiteral(".part-XXXXXX"));
  if (!temp_->open()) {
    const QString why = temp_->errorString();
    temp_.reset();
    return QStringLiteral("cannot write %1: %2").arg(finalPath_, why);
  }
  // A temporary file is private to its owner; the export is an ordinary file.
  temp_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
  return {};
}

QString PendingOutput::tempPath() const { return temp_ ? temp_->fileName() : QString(); }

QFile* PendingOutput::file() { return temp_.get(); }

QString PendingOutput::commit() {
  if (!temp_) return QStringLiteral("nothing was written to %1").arg(finalPath_);
  if (temp_->isOpen()) {
    const bool flushed = temp_->flush();
    temp_->close();
    if (!flushed || temp_->error() != QFileDevice::NoError) {
      return QStringLiteral("cannot write %1: %2").arg(finalPath_, temp_->errorString());
    }
  }
  // std::filesystem::rename replaces an existing file in one step, where QFile::rename refuses.
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(temp_->fileName().toStdU16String()),
                          std::filesystem::path(finalPath_.toStdU16String()), ec);
  if (ec) {
    return QStringLiteral("cannot write %1: %2")
        .arg(finalPath_, QString::fromLocal8Bit(ec.message()));
  }
  temp_->setAutoRemove(false);
  temp_.reset();
  return {};
}

ProgressMeter::ProgressMeter(Writer write, Clock clock, QString unit)
    : write_(std::move(write)),
      clock_(clock ? std::move(clock) : Clock(steadyMs)),
      unit_(std::move(unit)) {
  start_ = clock_();
}

void ProgressMeter::update(std::int64_t done, std::int64_t total) {
  done_ = done;
  total_ = total;
  const std::int64_t now = clock_();
  if (lastShown_ >= 0 && now - lastShown_ < kRefreshMs) return;
  lastShown_ = now;
  show(done, total, false);
}

void ProgressMeter::finish() {
  if (lastShown_ < 0) return;
  show(total_, total_, true);
  lastShown_ = -1;
}

void ProgressMeter::show(std::int64_t done, std::int64_t total, bool last) {
  done = std::clamp<std::int64_t>(done, 0, std::max<std::int64_t>(total, 0));
  const int percent = total > 0 ? int(done * 100 / total) : 100;
  QString line = QStringLiteral("%1/%2 %3  %4%").arg(done).arg(total).arg(unit_).arg(percent);
  const std::int64_t elapsedMs = clock_() - start_;
  if (!last && done > 0 && done < total && elapsedMs >= kRateAfterMs) {
    // The rate so far holds for the rest: rows of one export cost about the same.
    const double left = double(elapsedMs) / 1000.0 * double(total - done) / double(done);
    line += left < 1.0 ? QStringLiteral("  less than 1 s left")
                       : QStringLiteral("  %1 left").arg(durationText(std::int64_t(left + 0.5)));
  }
  const int width = int(line.size());
  // Blanks clear what a longer previous line left on the terminal.
  if (width < width_) line += QString(width_ - width, QLatin1Char(' '));
  width_ = width;
  write_("\r" + line.toUtf8() + (last ? "\n" : ""));
}

QString durationText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
  return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

}  // namespace movarix
