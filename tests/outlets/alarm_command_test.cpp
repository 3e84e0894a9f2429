// The user's program started at an alarm: its arguments, the gap between starts (on the test's
// own clock), one program at a time, and the one line about a program that cannot start or
// fails. The programs are small shell scripts that write down what they were given.

#include "outlets/alarm_command.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "picture/jpeg.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// How long a started script may take to end: only a guard against a hang.
constexpr int kEndLimitMs = 30000;

// Whether the process with this id still runs: a zombie, whose parent has not collected it
// yet, has ended. Needs /proc.
bool processRuns(const QByteArray& pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the
  // last one.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0 || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits, without running the event loop (so that no timer of the object under test fires),
// until the file at path exists. The limit only guards against a hang.
bool appearsWithoutEvents(const QString& path) {
  const QDeadlineTimer limit(kEndLimitMs);
  while (!QFile::exists(path)) {
    if (limit.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

class AlarmCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Blanks and quotes in every path the program is given.
    folder_ = dir_.filePath(QStringLiteral("a \"quoted\" folder with 'blanks'"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    command_.setPictureFolder(folder_);
    command_.setReport([this](const QString& line) { reports_ << line; });
    picture_ = QImage(64, 48, QImage::Format_RGB32);
    picture_.fill(qRgb(200, 40, 40));
  }

  // A script in the folder that runs `body` (a POSIX shell text).
  QString script(const QString& name, const QByteArray& body) {
    const QString path = QDir(folder_).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    EXPECT_TRUE(QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    return path;
  }
  // A script that writes each of its arguments on a line of `record` (the first argument) and
  // keeps a copy of the picture it was given, then exits with `code`.
  QString recorder(int code = 0) {
    return script(
        QStringLiteral("record me.sh"),
        QByteArrayLiteral("out=\"$1\"; shift\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                          "n=$#; eval pic=\\${$((n - 1))}\n"
                          "cp \"$pic\" \"$out.jpg\"\n"
                          "mv \"$out.tmp\" \"$out\"\n"
                          "exit ") +
            QByteArray::number(code) + "\n");
  }
  QStringList recorded(const QString& record) const {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
  }
  QStringList pictures() const {
    return QDir(folder_).entryList({QStringLiteral("movarix-alarm-*")}, QDir::Files);
  }
  // Raises an alarm and waits for the program it starts to end.
  void alarmAndWaitForTheEnd(const QDateTime& when) {
    QSignalSpy ended(&command_, &AlarmCommand::ended);
    command_.alarm(picture_, when);
    ASSERT_TRUE(ended.wait(kEndLimitMs));
  }

  QTemporaryDir dir_;
  QString folder_;
  test::FakeClock clock_;
  AlarmCommand command_{clock_};
  QStringList reports_;
  QImage picture_;
  const QDateTime when_{QDate(2026, 12, 13), QTime(11, 20, 5)};
};

TEST_F(AlarmCommandTest, TheProgramGetsItsArgumentsThePictureAndTheTime) {
  const QString record = QDir(folder_).filePath(QStringLiteral("got \"it\".txt"));
  command_.setCommand({recorder(), record, QStringLiteral("two words"), QStringLiteral("$HOME;*")},
                      10'000);
  command_.alarm(picture_, when_);
  // Nothing is started inside the alarm call.
  EXPECT_TRUE(command_.busy());
  EXPECT_FALSE(QFile::exists(record));
  EXPECT_TRUE(pictures().isEmpty());
  QSignalSpy ended(&command_, &AlarmCommand::ended);
  ASSERT_TRUE(ended.wait(kEndLimitMs));

  const QStringList got = recorded(record);
  ASSERT_EQ(got.size(), 4) << got.join('|').toStdString();
  EXPECT_EQ(got[0], QStringLiteral("two words"));
  EXPECT_EQ(got[1], QStringLiteral("$HOME;*"));  // no shell ever saw it
  EXPECT_EQ(QFileInfo(got[2]).absolutePath(), QFileInfo(folder_).absoluteFilePath());
  EXPECT_TRUE(QFileInfo(got[2]).fileName().endsWith(QStringLiteral(".jpg")));
  EXPECT_EQ(got[3], QStringLiteral("2026-12-13T11:20:05"));
  // The picture it was given is the alarm's, and it is gone once the program has ended.
  QFile copy(record + QStringLiteral(".jpg"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  const QImage decoded = decodeJpeg(copy.readAll());
  ASSERT_EQ(decoded.size(), picture_.size());
  EXPECT_NEAR(qRed(decoded.pixel(30, 20)), 200, 8);
  EXPECT_NEAR(qGreen(decoded.pixel(30, 20)), 40, 8);
  EXPECT_FALSE(QFile::exists(got[2]));
  EXPECT_TRUE(pictures().isEmpty());
  EXPECT_FALSE(command_.busy());
  EXPECT_TRUE(reports_.isEmpty()) << reports_.join('\n').toStdString();
}

TEST_F(AlarmCommandTest, AtMostOnceAGapOnTheClock) {
  const QString record = QDir(folder_).filePath(QStringLiteral("runs"));
  command_.setCommand({recorder(), record}, 10'000);
  struct Step {
    std::int64_t atMs;  // after the first alarm
    bool starts;
  };
  const Step steps[] = {{0, true},      {1, false},      {9'999, false},
                        {10'000, true}, {19'999, false}, {25'000, true}};
  const std::int64_t t0 = clock_.uptimeMs();
  int starts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    clock_.set(t0 + s.atMs);
    if (s.starts) {
      QFile::remove(record);
      alarmAndWaitForTheEnd(when_.addMSecs(s.atMs));
      ++starts;
      EXPECT_EQ(recorded(record).value(1),
                when_.addMSecs(s.atMs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    } else {
      command_.alarm(picture_, when_);
      EXPECT_FALSE(command_.busy());
    }
    EXPECT_EQ(command_.startsAsked(), starts);
  }
  EXPECT_EQ(command_.skippedBusy(), 0);
  EXPECT_TRUE(pictures().isEmpty());
}

TEST_F(AlarmCommandTest, AHangingProgramMakesLaterAlarmsSkipAndIsKilledAtTheEnd) {
  const QString marker = QDir(folder_).filePath(QStringLiteral("running"));
  const QString hang = script(QStringLiteral("hang.sh"),
                              QByteArrayLiteral("echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n"
                                                "exec sleep 600\n"));
  QString picture;
  {
    AlarmCommand command(clock_);
    command.setPictureFolder(folder_);
    command.setReport([this](const QString& line) { reports_ << line; });
    command.setCommand({hang, marker}, 1'000);
    command.alarm(picture_, when_);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(marker); }, kEndLimitMs));
    ASSERT_EQ(pictures().size(), 1);
    for (int i = 1; i <= 3; ++i) {
      clock_.advance(5'000);
      command.alarm(picture_, when_);
      EXPECT_EQ(command.skippedBusy(), i);
    }
    EXPECT_EQ(command.startsAsked(), 1);
    EXPECT_TRUE(command.busy());
  }
  // Gone with the object: the program and its picture.
  EXPECT_TRUE(pictures().isEmpty());
  QFile pidFile(marker);
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  const QByteArray pid = pidFile.readAll().trimmed();
  ASSERT_FALSE(pid.isEmpty());
  if (QFileInfo::exists(QStringLiteral("/proc/self/stat"))) {
    EXPECT_FALSE(processRuns(pid)) << "the hanging program " << pid.toStdString() << " still runs";
  }
  EXPECT_TRUE(reports_.isEmpty()) << reports_.join('\n').toStdString();
}

// Past its deadline a program is ended with every program it started, one line says so, and
// the next alarm starts it again; the object's end ends a running program's group as well.
// The scripts write "<own id> <hanging child's id>" to their marker once both run.
TEST_F(AlarmCommandTest, AProgramPastItsDeadlineIsEndedWithItsChildren) {
  if (!QFileInfo::exists(QStringLiteral("/proc/self/stat"))) {
    GTEST_SKIP() << "no /proc to see the processes in";
  }
  const struct {
    const char* what;
    QByteArray body;
  } cases[] = {
      {"it hangs itself", "echo \"$$ $$\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\nexec sleep 3600\n"},
      {"its child hangs",
       "sleep 3600 &\necho \"$$ $!\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\nwait\n"},
      // Asked to end, both stay: they are killed after the grace.
      {"both stay when asked to end",
       "trap '' TERM\nsleep 3600 &\necho \"$$ $!\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\nwait\n"},
  };
  const QString marker = QDir(folder_).filePath(QStringLiteral("running"));
  // The two processes of a start, once its marker is there.
  const auto started = [&] {
    QFile f(marker);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split(' ') : QList<QByteArray>{};
  };
  const auto allEnded = [](const QList<QByteArray>& pids) {
    return test::waitFor([&] { return std::none_of(pids.cbegin(), pids.cend(), processRuns); },
                         kEndLimitMs);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    QList<QByteArray> second;
    {
      AlarmCommand command(clock_);
      command.setPictureFolder(folder_);
      command.setReport([this](const QString& line) { reports_ << line; });
      command.setCommand({script(QStringLiteral("hang.sh"), c.body), marker}, 1'000, 100);
      ASSERT_EQ(command.deadlineMs(), 100);
      QList<QByteArray> pids[2];
      for (int round = 0; round < 2; ++round) {
        QList<QByteArray>& these = pids[round];
        QFile::remove(marker);
        clock_.advance(1'000);
        command.alarm(picture_, when_);
        // The start itself, and no timer yet: the deadline can pass only once the script has
        // told its processes.
        QCoreApplication::sendPostedEvents(&command, QEvent::MetaCall);
        ASSERT_TRUE(appearsWithoutEvents(marker));
        these = started();
        ASSERT_EQ(these.size(), 2);
        ASSERT_TRUE(processRuns(these[0]) && processRuns(these[1]));
        if (round == 1) break;  // this one is left for the object's end
        QSignalSpy ended(&command, &AlarmCommand::ended);
        ASSERT_TRUE(ended.wait(kEndLimitMs));
        EXPECT_TRUE(allEnded(these)) << these.join(' ').toStdString() << " still run";
        EXPECT_FALSE(command.busy());
        EXPECT_EQ(command.endedAtDeadline(), 1);
      }
      // The next alarm has started the program again.
      EXPECT_EQ(command.startsAsked(), 2);
      EXPECT_NE(pids[1][0], pids[0][0]);
      second = pids[1];
    }
    EXPECT_TRUE(allEnded(second)) << second.join(' ').toStdString() << " still run";
    ASSERT_EQ(reports_.size(), 1) << reports_.join('\n').toStdString();
    EXPECT_TRUE(reports_[0].contains(QStringLiteral("hang.sh still ran after 0.1 s")))
        << reports_[0].toStdString();
    EXPECT_TRUE(reports_[0].contains(QStringLiteral("next alarm starts it again")))
        << reports_[0].toStdString();
    EXPECT_TRUE(pictures().isEmpty());
  }
}

// The deadline: the larger of the gap and a minute unless given.
TEST_F(AlarmCommandTest, TheDeadlineFollowsTheGap) {
  const struct {
    std::int64_t gapMs, deadlineMs, expected;
  } cases[] = {{10'000, 0, 60'000}, {0, 0, 60'000}, {90'000, 0, 90'000}, {10'000, 5'000, 5'000}};
  for (const auto& c : cases) {
    command_.setCommand({QStringLiteral("/bin/true")}, c.gapMs, c.deadlineMs);
    EXPECT_EQ(command_.deadlineMs(), c.expected) << c.gapMs << " " << c.deadlineMs;
  }
}

TEST_F(AlarmCommandTest, AProgramThatCannotStartOrFailsIsToldOnce) {
  const struct {
    const char* what;
    std::function<QStringList()> command;
    const char* said;
  } cases[] = {
      {"missing", [&] { return QStringList{dir_.filePath(QStringLiteral("no such program"))}; },
       "cannot be started"},
      {"not executable",
       [&] {
         const QString path = script(QStringLiteral("plain.sh"), "exit 0\n");
         QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         return QStringList{path};
       },
       "cannot be started"},
      {"fails",
       [&] {
         return QStringList{recorder(3), dir_.filePath(QStringLiteral("r"))};
       },
       "exit code 3"},
      {"crashes", [&] { return QStringList{script(QStringLiteral("crash.sh"), "kill -9 $$\n")}; },
       "abnormally"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    AlarmCommand command(clock_);
    command.setPictureFolder(folder_);
    command.setReport([this](const QString& line) { reports_ << line; });
    command.setCommand(c.command(), 1'000);
    for (int i = 0; i < 3; ++i) {
      clock_.advance(1'000);
      QSignalSpy ended(&command, &AlarmCommand::ended);
      command.alarm(picture_, when_);
      ASSERT_TRUE(ended.wait(kEndLimitMs));
      EXPECT_EQ(command.startsAsked(), i + 1);
    }
    ASSERT_EQ(reports_.size(), 1) << reports_.join('\n').toStdString();
    EXPECT_TRUE(reports_[0].contains(QLatin1String(c.said))) << reports_[0].toStdString();
    EXPECT_TRUE(pictures().isEmpty());
  }
}

TEST_F(AlarmCommandTest, NoCommandNoStart) {
  command_.alarm(picture_, when_);
  EXPECT_FALSE(command_.busy());
  EXPECT_EQ(command_.startsAsked(), 0);
  EXPECT_TRUE(pictures().isEmpty());
}

}  // namespace
}  // namespace movarix
