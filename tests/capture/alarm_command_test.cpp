// The user's program started at an alarm: its arguments, the gap between starts (on the test's
// own clock), one program at a time, and the one line about a program that cannot start or
// fails. The programs are small shell scripts that write down what they were given.

#include "capture/alarm_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "picture/jpeg.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// How long a started script may take to end: only a guard against a hang.
constexpr int kEndLimitMs = 30000;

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
#ifdef Q_OS_LINUX
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)))
      << "the hanging program " << pid.toStdString() << " still runs";
#endif
  EXPECT_TRUE(reports_.isEmpty()) << reports_.join('\n').toStdString();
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
