/*
 * Runs a configured program when an alarm is raised, handing it the alarm picture as a temporary
 * JPEG and the alarm's time. alarm applies a gap since the last start and refuses while a run is
 * pending or live. It then queues launch, which writes the picture, starts the process and wires
 * its end to finish. finish reports the first failure only, removes the picture, lets the process
 * object go and emits ended. At most one process runs at a time.
 */
#include "capture/alarm_command.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>

namespace movarix {

AlarmCommand::AlarmCommand(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), pictureFolder_(QDir::tempPath()) {
  jpeg_.startSession();
  report_ = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
}

AlarmCommand::~AlarmCommand() {
  if (process_) {
    // The process is disconnected first so that killing it cannot call finish on a half-destroyed
    // object.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(3000);
    }
  }
  if (!picturePath_.isEmpty()) QFile::remove(picturePath_);
}

void AlarmCommand::setCommand(const QStringList& command, std::int64_t gapMs) {
  command_ = command;
  gapMs_ = gapMs;
}

bool AlarmCommand::busy() const { return pending_ || process_ != nullptr; }

void AlarmCommand::alarm(const QImage& picture, const QDateTime& when) {
  if (command_.isEmpty()) return;
  const std::int64_t now = clock_.uptimeMs();
  // started_ stops lastStartMs_'s initial 0 from blocking the first alarm. The gap counts from the
  // last start, not the last end: with a 5000 ms gap, a start at 1000 ms drops an alarm at 4000 ms
  // without counting it as skipped.
  if (started_ && now - lastStartMs_ < gapMs_) return;
  if (busy()) {
    ++skippedBusy_;
    return;
  }
  started_ = true;
  lastStartMs_ = now;
  // pending_ covers the wait until launch runs, so a second alarm in the meantime is refused as
  // busy.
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
  // The file must outlive the QTemporaryFile object so that the program can read it; finish
  // removes it.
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
  // The program gets the command's own arguments, then the picture's path, then the time as
  // yyyy-MM-ddTHH:mm:ss.
  process_->setArguments(command_.mid(1)
                         << picturePath_ << when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
  // Its output goes where ours goes, so that it never waits on a full pipe nobody reads.
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  process_->setStandardInputFile(QProcess::nullDevice());
  connect(process_.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    if (status == QProcess::CrashExit) {
      finish(QStringLiteral("%1 ended abnormally").arg(command_.constFirst()));
    } else if (code != 0) {
      finish(QStringLiteral("%1 ended with exit code %2").arg(command_.constFirst()).arg(code));
    } else {
      finish({});
    }
  });
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    // A program that fails to start emits no finished signal, so its end is handled here.
    if (e == QProcess::FailedToStart) {
      finish(QStringLiteral("%1 cannot be started: %2")
                 .arg(command_.constFirst(), process_->errorString()));
    }
  });
  process_->start();
}

void AlarmCommand::finish(const QString& failure) {
  // Only the first failure is reported; success never resets reported_.
  if (!failure.isEmpty() && !reported_) {
    reported_ = true;
    report_(QStringLiteral("on alarm: %1 (said once; later alarms go on trying)").arg(failure));
  }
  if (!picturePath_.isEmpty()) {
    QFile::remove(picturePath_);
    picturePath_.clear();
  }
  // Called from the process's own signal: it goes once that signal has returned.
  if (process_) {
    process_->disconnect(this);
    process_.release()->deleteLater();
  }
  // By now pending_ is false and process_ empty, so a slot connected to ended sees busy() false.
  emit ended();
}

}  // namespace movarix
