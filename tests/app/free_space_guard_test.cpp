// The free-space floor: recording does not start, and a running recording stops, while the
// recording folder's disk is short of room; no row written before is lost. The disk here is a
// fake whose free space the test sets.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "capture/debug_frame.h"
#include "support/form_controls.h"
#include "support/message_lines.h"

namespace movarix {
namespace {

constexpr std::int64_t kMB = 1024 * 1024;

class FreeSpaceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.ctx->recording.setFreeSpaceFloor(&disk, 1024 * kMB);
    disk.bytes = 4096 * kMB;
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")->setPeriod(0);
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  }
  void TearDown() override {
    if (window) window->close();
  }

  QString caption() const { return test::control<QPushButton>(*window, "录像_按钮")->text(); }
  int rows() const {
    TableDatabase db;
    return db.open(world.ctx->recording.databasePath()) ? db.recordCount() : -1;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      world.clock.advance(100);
      window->runDetectionTick();
    }
  }

  test::AppWorld world;
  test::FakeFreeSpace disk;
  std::unique_ptr<MonitorWindow> window;
};

TEST_F(FreeSpaceGuardTest, StopsBelowTheFloorKeepsEveryRowAndStartsAgainWithRoom) {
  test::control<QPushButton>(*window, "录像_按钮")->click();
  ASSERT_EQ(caption(), QStringLiteral("停止录像"));
  ticks(25);
  const int written = rows();
  ASSERT_EQ(written, 26);  // the first frame and one row a tick

  // The disk fills: the next look, at the recording-time timer's tick, stops the recording.
  disk.bytes = 900 * kMB;
  world.clock.advance(1000);
  window->showRecordingTime();
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(), 0);
  ASSERT_EQ(world.dialogs.boxes.size(), 1u);
  QString reason;
  EXPECT_TRUE(test::isThreeLineMessage(
      world.dialogs.boxes[0].text, QStringLiteral("磁盘空间不足,录像已停止!"),
      QFileInfo(world.ctx->recording.databasePath()).absolutePath(), &reason));
  EXPECT_EQ(reason, QStringLiteral("剩余空间 900 MB,至少需要 1024 MB"));
  EXPECT_EQ(world.dialogs.boxes[0].title, QStringLiteral("错误"));
  ticks(5);
  EXPECT_EQ(rows(), written);

  // Still short: a start is refused and says so.
  test::control<QPushButton>(*window, "录像_按钮")->click();
  EXPECT_EQ(caption(), QStringLiteral("开始录像"));
  ASSERT_EQ(world.dialogs.boxes.size(), 2u);
  EXPECT_TRUE(world.dialogs.boxes[1].text.startsWith(QStringLiteral("磁盘空间不足,无法录像!")));

  // Room again: recording starts and appends after the rows kept.
  disk.bytes = 2048 * kMB;
  test::control<QPushButton>(*window, "录像_按钮")->click();
  EXPECT_EQ(caption(), QStringLiteral("停止录像"));
  ticks(3);
  EXPECT_EQ(rows(), written + 3);
}

TEST_F(FreeSpaceGuardTest, LooksAtStartAndOnceASecondNotAtEveryRow) {
  test::control<QPushButton>(*window, "录像_按钮")->click();
  EXPECT_EQ(disk.looks, 1);
  ticks(50);
  EXPECT_EQ(disk.looks, 1);
  for (int second = 1; second <= 5; ++second) {
    world.clock.advance(1000);
    window->showRecordingTime();
  }
  EXPECT_EQ(disk.looks, 6);
  EXPECT_EQ(QDir(disk.lastFolder), QDir(world.runDir.filePath(QStringLiteral("录像"))));
}

TEST(DebugFrameFloorTest, WritesStopBelowTheFloorAndComeBack) {
  QTemporaryDir dir;
  test::FakeFreeSpace disk;
  FreeSpaceFloor floor(&disk, 100 * kMB);
  const QByteArray bytes(300, 'x');
  disk.bytes = 500 * kMB;
  EXPECT_TRUE(writeDebugFrame(dir.path(), 1000, bytes, &floor));
  disk.bytes = 50 * kMB;
  // The answer is kept for a second: the frame 100 ms later still goes, the next second's not.
  EXPECT_TRUE(writeDebugFrame(dir.path(), 1100, bytes, &floor));
  EXPECT_FALSE(writeDebugFrame(dir.path(), 2000, bytes, &floor));
  EXPECT_FALSE(writeDebugFrame(dir.path(), 2100, bytes, &floor));
  disk.bytes = 500 * kMB;
  EXPECT_TRUE(writeDebugFrame(dir.path(), 3000, bytes, &floor));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
  EXPECT_EQ(disk.looks, 3);
  // An unknown figure never stops the frames.
  disk.bytes = -1;
  EXPECT_TRUE(writeDebugFrame(dir.path(), 4000, bytes, &floor));
}

}  // namespace
}  // namespace movarix
