#include "outlets/alarm_command.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>

#include "runtime/process_group.h"

namespace movarix {

AlarmCommand::AlarmCommand(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), pictureFolder_(QDir::tempPath()) {
  jpeg_.startSession();
  report_ = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
  deadline_.setSingleShot(true);
  grace_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &AlarmCommand::pastDeadline);
  connect(&grace_, &QTimer::timeout, this, [this] {
    if (process_) endProcessGroup(*process_, group_, GroupEnd::Force);
  });
}

AlarmCommand::~AlarmCommand() {
  if (process_) {
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      endProcessGroup(*process_, group_, GroupEnd::Ask);
      if (!process_->waitForFinished(kGraceMs)) {
        endProcessGroup(*process_, group_, GroupEnd::Force);
        process_->waitForFinished(3000);
      }
    }
    // What it started and left behind, in its group, goes with it.
    endProcessGroup(*process_, group_, GroupEnd::Force);
  }
  if (!picturePath_.isEmpty()) QFile::remove(picturePath_);
}

void AlarmCommand::setCommand(const QStringList& command, std::int64_t gapMs,
                              std::int64_t deadlineMs) {
  command_ = command;
  gapMs_ = gapMs;
  deadlineMs_ = deadlineMs > 0 ? deadlineMs : std::max(gapMs, kLeastDefaultDeadlineMs);
}

bool AlarmCommand::busy() const { return pending_ || process_ != nullptr; }

void AlarmCommand::alarm(const QImage& picture, const QDateTime& when) {
  if (command_.isEmpty()) return;
  const std::int64_t now = clock_.uptimeMs();
  if (started_ && now - lastStartMs_ < gapMs_) return;
  if (busy()) {
    ++skippedBusy_;
    return;
  }
  started_ = true;
  lastStartMs_ = now;
  pending_ = true;
  ++startsAsked_;
  // The picture is shared, not copied: the detector hands on a new frame at the next tick.
  QTimer::singleShot(0, this, [this, picture, when] { launch(picture, when); });
}

void AlarmCommand::launch(const QImage& picture, const QDateTime& when) {
  pending_ = false;
  QByteArray jpeg;
  QString error;
  QTemporaryFile file(QDir(pictureFolder_).filePath(QStringLiteral("movarix-alarm-XXXXXX.jpg")));
  file.setAutoRemove(false);
  if (!jpeg_.encode(picture, jpeg, &error) || !file.open() || file.write(jpeg) != jpeg.size() ||
      !file.flush()) {
    if (!file.fileName().isEmpty()) file.remove();
    finish(QStringLiteral("the alarm picture for %1 cannot be written in %2: %3")
               .arg(command_.constFirst(), pictureFolder_,
                    error.isEmpty() ? file.errorString() : error));
    return;
  }
  file.close();
  picturePath_ = file.fileName();

  process_ = std::make_unique<QProcess>();
  process_->setProgram(command_.constFirst());
  process_->setArguments(command_.mid(1)
                         << picturePath_ << when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
  // Its output goes where ours goes, so that it never waits on a full pipe nobody reads.
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  process_->setStandardInputFile(QProcess::nullDevice());
  // Its own group, so that ending it at the deadline or at our end reaches what it started.
  startInOwnSession(*process_);
  connect(process_.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    if (ending_) {
      // Ended at its deadline, said already; members of its group that outlive it (deaf to
      // the request to end) are killed now rather than left to run.
      endProcessGroup(*process_, group_, GroupEnd::Force);
      finish({});
    } else if (status == QProcess::CrashExit) {
      finish(QStringLiteral("%1 ended abnormally").arg(command_.constFirst()));
    } else if (code != 0) {
      finish(QStringLiteral("%1 ended with exit code %2").arg(command_.constFirst()).arg(code));
    } else {
      finish({});
    }
  });
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      finish(QStringLiteral("%1 cannot be started: %2")
                 .arg(command_.constFirst(), process_->errorString()));
    }
  });
  skippedAtStart_ = skippedBusy_;
  process_->start();
  // A program that cannot start has been finished inside start() already.
  if (!process_) return;
  group_ = process_->processId();
  deadline_.start(std::chrono::milliseconds(deadlineMs_));
}

void AlarmCommand::pastDeadline() {
  if (!process_ || ending_) return;
  ending_ = true;
  ++endedAtDeadline_;
  report_(QStringLiteral("on alarm: %1 still ran after %2 s and is ended with the programs it "
                         "started (%3 alarms skipped meanwhile); the next alarm starts it again")
              .arg(command_.constFirst())
              .arg(double(deadlineMs_) / 1000.0)
              .arg(skippedBusy_ - skippedAtStart_));
  endProcessGroup(*process_, group_, GroupEnd::Ask);
  grace_.start(kGraceMs);
}

void AlarmCommand::finish(const QString& failure) {
  if (!failure.isEmpty() && !reported_) {
    reported_ = true;
    report_(QStringLiteral("on alarm: %1 (said once; later alarms go on trying)").arg(failure));
  }
  if (!picturePath_.isEmpty()) {
    QFile::remove(picturePath_);
    picturePath_.clear();
  }
  deadline_.stop();
  grace_.stop();
  ending_ = false;
  group_ = 0;
  // Called from the process's own signal: it goes once that signal has returned.
  if (process_) {
    process_->disconnect(this);
    process_.release()->deleteLater();
  }
  emit ended();
}

}  // namespace movarix
