// The recording control as a state machine without widgets: what each event returns for the
// monitor window to show. The window's own tests drive the same control through its button.

#include "recording/recording_control.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "recording/recording_store.h"
#include "support/fakes.h"

namespace movarix {
namespace {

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
  RecordingControl control{db, clock};
  const QString start = QString::fromUtf8(RecordingControl::kStartCaption);
  const QString stop = QString::fromUtf8(RecordingControl::kStopCaption);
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
  EXPECT_FALSE(control.recordFirstFrame(QByteArray()).hasMessage());
  EXPECT_FALSE(control.firstFramePending());
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
  EXPECT_EQ(db.recordCount(), 2);

  db.close();  // the database goes away under the recording
  const RecordingView v = control.recordQuietTick();
  EXPECT_EQ(v.caption, start);
  EXPECT_EQ(v.timerPeriodMs, 0);
  EXPECT_EQ(v.message, QStringLiteral("录像数据无法写入,录像已停止!\n%1\n%2")
                           .arg(QDir::toNativeSeparators(path),
                                QString::fromUtf8(TableDatabase::kNoCurrentDatabase)));
  EXPECT_FALSE(control.recording());
  // Stopped: later rows are not tried again, and no second message comes.
  EXPECT_FALSE(control.recordQuietTick().hasMessage());
}

}  // namespace
}  // namespace movarix
