// The monitor window's recording button with the timers held: what its caption says, the rows
// the recording writes at each tick, and the messages when the database cannot be opened or
// written. The control behind the button is tested alone in tests/recording.

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalBlocker>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "picture/jpeg.h"
#include "support/form_controls.h"
#include "support/message_lines.h"

namespace movarix {
namespace {

using test::AppWorld;

// The monitor window after its first activation, with the automatic timers held so that the
// test alone decides when a detection tick or a recording-time tick happens.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QImage still(320, 240, QImage::Format_RGB32);
    still.fill(qRgb(90, 120, 150));
    world.cameras.setFixedFrame(still);
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")->setPeriod(0);
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
    recordTicks =
        std::make_unique<QSignalBlocker>(test::control<FormTimer>(*window, "录像时间计时_时钟"));
  }
  void TearDown() override {
    recordTicks.reset();
    if (window) window->close();
  }

  QString caption() const { return test::control<QPushButton>(*window, "录像_按钮")->text(); }
  void click() { test::control<QPushButton>(*window, "录像_按钮")->click(); }
  void setLimit(const QString& text) {
    test::control<QLineEdit>(*window, "录像时间_编辑框")->setText(text);
  }
  // One tick of the recording-time timer, s seconds after the start.
  void tickAt(double seconds) {
    world.clock.set(world.ctx->recording.recordStartMs() +
                    static_cast<std::int64_t>(seconds * 1000));
    window->showRecordingTime();
  }
  int rows() const {
    TableDatabase db;
    if (!db.open(world.ctx->recording.databasePath())) return -1;
    return db.recordCount();
  }

  AppWorld world;
  std::unique_ptr<MonitorWindow> window;
  std::unique_ptr<QSignalBlocker> recordTicks;
};

TEST_F(RecordingTest, NoLimitCaptionCountsSecondsAndAClickStops) {
  setLimit(QStringLiteral("0"));
  click();
  EXPECT_EQ(caption(), QStringLiteral("停止录像"));
  EXPECT_TRUE(world.ctx->recording.recording());
  EXPECT_TRUE(world.ctx->database.hasCurrent());
  EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(), 1000);
  for (int s = 1; s <= 3; ++s) {
    tickAt(s + 0.004);
    EXPECT_EQ(caption(), QString::number(s));
  }
  tickAt(100000);
  EXPECT_TRUE(world.ctx->recording.recording());
  click();
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_FALSE(world.ctx->database.hasCurrent());
  EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(), 0);
}

TEST_F(RecordingTest, OneMinuteLimitStopsAtTheFirstTickReachingSixtySeconds) {
  setLimit(QStringLiteral("1"));
  click();
  tickAt(59.999);
  EXPECT_EQ(caption(), QStringLiteral("59"));
  EXPECT_TRUE(world.ctx->recording.recording());
  tickAt(60.0);
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(), 0);
}

TEST_F(RecordingTest, LimitTexts) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // "0" and the empty box keep the limit of the previous start (120 s from "2").
  const Case cases[] = {{"2", 120}, {"0", 120},   {"", 120},   {"00", 0},   {"2", 120},
                        {"abc", 0}, {"-5", -300}, {"1.5", 60}, {"５", 300}, {"1", 60}};
  for (const Case& c : cases) {
    setLimit(QString::fromUtf8(c.text));
    click();
    EXPECT_EQ(world.ctx->recording.recordLimitSeconds(), c.seconds) << c.text;
    click();
  }
  // A negative limit means none.
  setLimit(QStringLiteral("-5"));
  click();
  tickAt(100000);
  EXPECT_TRUE(world.ctx->recording.recording());
}

TEST_F(RecordingTest, RowsOfEveryTick) {
  click();
  const std::int64_t start = world.ctx->recording.recordStartMs();
  // The first tick after the first start: a first-frame row, then the tick's own row.
  for (int i = 1; i <= 5; ++i) {
    world.clock.set(start + 100 * i);
    window->runDetectionTick();
  }
  click();  // stop
  world.clock.advance(5000);
  click();  // start again
  const std::int64_t restart = world.ctx->recording.recordStartMs();
  world.clock.set(restart + 100);
  window->runDetectionTick();
  click();

  TableDatabase db;
  ASSERT_TRUE(db.open(world.ctx->recording.databasePath()));
  ASSERT_EQ(db.recordCount(), 7);
  db.goFirst();
  // Row 1: the first frame, as a JPEG of the 337 x 265 frame and no duration.
  EXPECT_EQ(db.readField(QStringLiteral("指示")).text, QStringLiteral("1"));
  EXPECT_TRUE(db.readField(QStringLiteral("时长")).text.isEmpty());
  const QImage first = decodeJpeg(db.readField(QStringLiteral("内容")).bytes);
  EXPECT_EQ(first.size(), QSize(337, 265));
  EXPECT_FALSE(db.readField(QStringLiteral("日期")).text.isEmpty());
  // Rows 2 to 6: one per tick; durations 0.1 apart. The first tick compares against the blank
  // frame of creation, so it may alarm; the still picture then stays quiet.
  double previous = 0;
  for (int row = 2; row <= 6; ++row) {
    db.goTo(row);
    const double duration = db.readField(QStringLiteral("时长")).text.toDouble();
    EXPECT_NEAR(duration, 0.1 * (row - 1), 1e-9) << row;
    EXPECT_GT(duration, previous);
    previous = duration;
    if (row >= 4) {
      EXPECT_TRUE(db.readField(QStringLiteral("指示")).text.isEmpty()) << row;
      EXPECT_TRUE(db.readField(QStringLiteral("内容")).bytes.isEmpty()) << row;
    }
  }
  // After a stop and a start: no first-frame row, and the duration starts again near 0.
  db.goTo(7);
  EXPECT_EQ(db.readField(QStringLiteral("时长")).text, QStringLiteral("0.1"));
  EXPECT_FALSE(world.ctx->recording.firstFramePending());
}

TEST_F(RecordingTest, AStoreThatCannotBeOpenedLeavesRecordingOffAndSaysSo) {
  // Something that is not a recording database where the database should be.
  QFile::remove(world.ctx->recording.databasePath());
  {
    QFile f(world.ctx->recording.databasePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are not the rows you are looking for\n");
  }
  click();
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  // What failed, the path, and the database's own reason on a line of its own.
  ASSERT_EQ(world.dialogs.boxes.size(), 1u);
  EXPECT_TRUE(test::isThreeLineMessage(world.dialogs.boxes[0].text,
                                       QStringLiteral("录像数据库无法打开,无法录像!"),
                                       world.ctx->recording.databasePath()));
  EXPECT_EQ(world.dialogs.boxes[0].title, QStringLiteral("错误"));
  window->runDetectionTick();
  EXPECT_EQ(world.dialogs.boxes.size(), 1u);
}

TEST_F(RecordingTest, ARowThatCannotBeWrittenStopsRecordingOnceAndKeepsEarlierRows) {
  click();
  const std::int64_t start = world.ctx->recording.recordStartMs();
  for (int i = 1; i <= 3; ++i) {
    world.clock.set(start + 100 * i);
    window->runDetectionTick();
  }
  const int written = rows();
  ASSERT_EQ(written, 4);
  // The database goes away under the recording.
  world.ctx->database.close();
  for (int i = 4; i <= 6; ++i) {
    world.clock.set(start + 100 * i);
    window->runDetectionTick();
  }
  // The message comes once the tick has finished.
  ASSERT_TRUE(test::waitFor([&] { return !world.dialogs.boxes.empty(); }));
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(), 0);
  ASSERT_EQ(world.dialogs.boxes.size(), 1u);
  QString reason;
  EXPECT_TRUE(test::isThreeLineMessage(world.dialogs.boxes[0].text,
                                       QStringLiteral("录像数据无法写入,录像已停止!"),
                                       world.ctx->recording.databasePath(), &reason));
  EXPECT_EQ(reason, QString::fromUtf8(TableDatabase::kNoCurrentDatabase));
  EXPECT_EQ(rows(), written);
}

TEST(RecordingDuringCameraWait, StartIsIgnored) {
  AppWorld world;
  world.cameras.setPresent(false);
  MonitorWindow window(*world.ctx);
  window.load();
  test::control<FormTimer>(window, "延时_时钟")->setPeriod(0);
  test::control<QPushButton>(window, "录像_按钮")->click();
  EXPECT_EQ(test::control<QPushButton>(window, "录像_按钮")->text(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_TRUE(world.dialogs.boxes.empty());
  window.close();
}

}  // namespace
}  // namespace movarix
