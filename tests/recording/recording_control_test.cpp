// The recording control as a state machine without widgets: what each event returns for the
// monitor window to show. The window's own tests drive the same control through its button.

#include "recording/recording_control.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

#include "recording/recording_store.h"
#include "recording_test_util.h"
#include "sqlite_test_util.h"
#include "support/fakes.h"
#include "support/message_lines.h"

namespace movarix {
namespace {

using test::ForeignLock;

class RecordingControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("录像.edb"));
    ASSERT_TRUE(db.create(path, recordingSchema()));
  }

  QTemporaryDir dir;
  QString path;
  TableDatabase db;
  test::FakeClock clock;
  JpegEncoder jpeg;
  RecordingControl control{db, clock, jpeg};
  const QString start = QString::fromUtf8(RecordingControl::kStartCaption);
  const QString stop = QString::fromUtf8(RecordingControl::kStopCaption);
  // The first line of the message when a row cannot be written.
  const QString writeFailed = QStringLiteral("录像数据无法写入,录像已停止!");
};

TEST_F(RecordingControlTest, ClicksAndTicksSayWhatToShow) {
  // No store yet: a start does nothing and shows nothing.
  RecordingView v = control.click(start, QStringLiteral("0"));
  EXPECT_FALSE(v.caption || v.timerPeriodMs || v.hasMessage());
  EXPECT_FALSE(control.recording());

  control.setDatabasePath(path);
  v = control.click(start, QStringLiteral("1"));
  EXPECT_EQ(v.caption, stop);
  EXPECT_EQ(v.timerPeriodMs, 1000);
  EXPECT_FALSE(v.hasMessage());
  EXPECT_TRUE(control.recording());
  EXPECT_EQ(control.recordLimitSeconds(), 60);

  clock.advance(1500);
  v = control.timerTick();
  EXPECT_EQ(v.caption, QStringLiteral("1"));
  EXPECT_FALSE(v.timerPeriodMs);

  // Any caption other than the start caption stops, the elapsed seconds included.
  v = control.click(QStringLiteral("1"), QString());
  EXPECT_EQ(v.caption, start);
  EXPECT_EQ(v.timerPeriodMs, 0);
  EXPECT_FALSE(control.recording());
  EXPECT_FALSE(db.hasCurrent());

  // The limit stops the recording at the tick that reaches it.
  control.click(start, QString());  // an empty box keeps the minute
  clock.advance(60'000);
  v = control.timerTick();
  EXPECT_EQ(v.caption, start);
  EXPECT_EQ(v.timerPeriodMs, 0);
}

TEST_F(RecordingControlTest, RowsOnlyWhileRecordingAndAFailedRowStopsWithItsReason) {
  control.setDatabasePath(path);
  control.expectFirstFrame();
  EXPECT_FALSE(control.recordQuietTick().hasMessage());  // not recording: no row, no message
  control.click(start, QStringLiteral("0"));
  EXPECT_FALSE(control.recordFirstFrame(QImage()).hasMessage());
  EXPECT_FALSE(control.firstFramePending());
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
  EXPECT_EQ(db.recordCount(), 2);

  db.close();  // the database goes away under the recording
  const RecordingView v = control.recordQuietTick();
  EXPECT_EQ(v.caption, start);
  EXPECT_EQ(v.timerPeriodMs, 0);
  QString reason;
  EXPECT_TRUE(test::isThreeLineMessage(v.message, writeFailed, path, &reason));
  EXPECT_EQ(reason, QString::fromUtf8(TableDatabase::kNoCurrentDatabase));
  EXPECT_FALSE(control.recording());
  // Stopped: later rows are not tried again, and no second message comes.
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
}

TEST_F(RecordingControlTest, AMomentsLockDelaysRowsAndALastingOneStopsWithItsReason) {
  control.setDatabasePath(path);
  control.click(start, QStringLiteral("0"));
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
  {
    ForeignLock lock(path);
    ASSERT_TRUE(lock.held());
    for (int i = 0; i < 3; ++i) {
      clock.advance(1000);
      EXPECT_FALSE(control.recordQuietTick().hasMessage());
    }
    EXPECT_EQ(control.waitingRows(), 3);
    EXPECT_TRUE(control.recording());
  }
  // The lock has gone: the next tick writes the waiting rows first, in order, then its own.
  clock.advance(1000);
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
  EXPECT_EQ(control.waitingRows(), 0);
  ASSERT_EQ(db.recordCount(), 5);
  QStringList durations;
  for (int n = 1; n <= 5; ++n) {
    db.goTo(n);
    durations << db.readField(kDurationField).text;
  }
  EXPECT_EQ(durations, (QStringList{"0", "1", "2", "3", "4"}));

  // A lock that lasts stops the recording once its patience has run out.
  ForeignLock lasting(path);
  ASSERT_TRUE(lasting.held());
  RecordingView v;
  const std::int64_t firstRefusal = clock.uptimeMs() + 1000;
  for (int i = 0; i < 10 && !v.hasMessage(); ++i) {
    clock.advance(1000);
    v = control.recordQuietTick();
  }
  ASSERT_TRUE(v.hasMessage());
  EXPECT_EQ(clock.uptimeMs() - firstRefusal, RecordingControl::kLockPatienceMs);
  EXPECT_EQ(v.caption, start);
  QString reason;
  EXPECT_TRUE(test::isThreeLineMessage(v.message, writeFailed, path, &reason));
  EXPECT_TRUE(reason.startsWith(QStringLiteral("录像数据库被其他程序锁定")))
      << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("locked"))) << reason.toStdString();
  lasting.release();
  TableDatabase reader;
  ASSERT_TRUE(reader.openReadOnly(path));
  EXPECT_EQ(reader.recordCount(), 5);
}

TEST_F(RecordingControlTest, ADatabaseWithOtherFieldsIsRefusedAndLeftAsItWas) {
  const QString other = dir.filePath(QStringLiteral("other.edb"));
  ASSERT_TRUE(db.create(other, {test::textField(QStringLiteral("指示"), 20),
                                test::numberField(QStringLiteral("日期"))}));
  const QByteArray before = test::fileBytes(other);
  control.setDatabasePath(other);
  const RecordingView v = control.click(start, QStringLiteral("0"));
  EXPECT_FALSE(control.recording());
  EXPECT_FALSE(v.caption);
  EXPECT_TRUE(
      test::isThreeLineMessage(v.message, QStringLiteral("录像数据库无法打开,无法录像!"), other));
  EXPECT_FALSE(db.hasCurrent());
  EXPECT_EQ(test::fileBytes(other), before);
}

TEST_F(RecordingControlTest, ADeletedDatabaseStopsTheRecordingWithinASecond) {
  control.setDatabasePath(path);
  control.click(start, QStringLiteral("0"));
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
  ASSERT_TRUE(QFile::remove(path));
  clock.advance(1000);
  const RecordingView v = control.timerTick();
  EXPECT_FALSE(control.recording());
  EXPECT_EQ(v.caption, start);
  EXPECT_TRUE(test::isThreeLineMessage(v.message, writeFailed, path));
}

}  // namespace
}  // namespace movarix
