#pragma once
// The user's own program started at an alarm: at most once per gap, never more than one at a
// time, never through a shell. It gets the alarm picture, written as a JPEG file for it and
// removed once it has ended, and the alarm's local time (ISO 8601, "2026-12-13T11:20:05") as
// its last two arguments. An alarm only notes what to start: the start happens from the event
// loop after the detection tick, so the tick never waits for a file or a process. The program
// runs in a process group of its own with a deadline: past it, the program and everything it
// started are ended, one line says so, and the next alarm starts the program again.
// User-interface thread only.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "picture/jpeg.h"
#include "runtime/services.h"

class QProcess;

namespace movarix {

class AlarmCommand : public QObject {
  Q_OBJECT
 public:
  // clock (not owned, outliving this object) measures the gap.
  explicit AlarmCommand(const Clock& clock, QObject* parent = nullptr);
  // A program still running is ended with everything it started (asked first, then killed
  // after kGraceMs; this waits for that) and its picture removed.
  ~AlarmCommand() override;
  AlarmCommand(const AlarmCommand&) = delete;
  AlarmCommand& operator=(const AlarmCommand&) = delete;

  // The least deadline: a program's own run may well take longer than the gap between starts.
  static constexpr std::int64_t kLeastDefaultDeadlineMs = 60'000;
  // How long a program past its deadline, asked to end, has to tidy up before it is killed.
  static constexpr int kGraceMs = 1'000;

  // The program and its arguments (empty: none), the least milliseconds between two starts and
  // the longest a start may run (0: the larger of gapMs and kLeastDefaultDeadlineMs).
  void setCommand(const QStringList& command, std::int64_t gapMs, std::int64_t deadlineMs = 0);
  const QStringList& command() const { return command_; }
  // The folder the pictures are written to (the system's temporary folder unless set).
  void setPictureFolder(const QString& folder) { pictureFolder_ = folder; }
  // Where the one line about a program that cannot start or fails, and the line about each
  // program ended at its deadline, go (standard error unless set).
  void setReport(std::function<void(const QString&)> report) { report_ = std::move(report); }

  // An alarm with its picture, at the local time `when`. Returns at once. Within the gap after
  // the latest start nothing happens; while the program is still running the alarm is skipped
  // and counted.
  void alarm(const QImage& picture, const QDateTime& when);

  bool busy() const;
  int startsAsked() const { return startsAsked_; }
  int skippedBusy() const { return skippedBusy_; }
  // Starts ended at their deadline.
  int endedAtDeadline() const { return endedAtDeadline_; }
  std::int64_t deadlineMs() const { return deadlineMs_; }

 signals:
  // A start has come to its end: the program has ended, or could not start (its picture is
  // removed by then).
  void ended();

 private:
  void launch(const QImage& picture, const QDateTime& when);
  void pastDeadline();
  void finish(const QString& failure);

  const Clock& clock_;
  QStringList command_;
  std::int64_t gapMs_ = 0;
  std::int64_t deadlineMs_ = kLeastDefaultDeadlineMs;
  std::int64_t lastStartMs_ = 0;
  bool started_ = false;  // a start has been asked for at least once
  bool pending_ = false;  // asked for, not yet launched
  QString pictureFolder_;
  std::function<void(const QString&)> report_;
  bool reported_ = false;
  int startsAsked_ = 0;
  int skippedBusy_ = 0;
  int skippedAtStart_ = 0;  // skippedBusy_ when the running program started
  int endedAtDeadline_ = 0;
  JpegEncoder jpeg_;
  std::unique_ptr<QProcess> process_;
  qint64 group_ = 0;     // the running program's process group (its own id); 0: none
  bool ending_ = false;  // past its deadline, asked to end
  QTimer deadline_;
  QTimer grace_;
  QString picturePath_;
};

}  // namespace movarix
