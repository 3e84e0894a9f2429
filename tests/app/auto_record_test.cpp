// Recording from the start: once the camera is live the program starts recording by itself as
// a click on the record button would, with the limit box, the free-space guard and their
// messages; after a crash a new start records on into the same database.

#include <gtest/gtest.h>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "picture/jpeg.h"
#include "recording/recording_store.h"
#include "support/form_controls.h"
#include "support/killed_writer.h"

namespace movarix {
namespace {

constexpr std::int64_t kMB = 1024 * 1024;

int rowCount(const QString& path) {
  TableDatabase db;
  return db.open(path) ? db.recordCount() : -1;
}

class AutoRecordTest : public ::testing::Test {
 protected:
  // The window before its first activation, with the start-up delay held.
  void make(bool autoRecord, const QString& limit = QStringLiteral("0")) {
    world.ctx->autoRecord = autoRecord;
    world.ctx->recording.setFreeSpaceFloor(&disk, 1024 * kMB);
    window = std::make_unique<MonitorWindow>(*world.ctx);
    test::control<QLineEdit>(*window, "录像时间_编辑框")->setText(limit);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")->setPeriod(0);
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
  }
  void TearDown() override {
    if (window) window->close();
  }
  QString caption() const { return test::control<QPushButton>(*window, "录像_按钮")->text(); }

  test::AppWorld world;
  test::FakeFreeSpace disk;
  std::unique_ptr<MonitorWindow> window;
};

TEST_F(AutoRecordTest, StartsOnceLiveWithTheLimitBoxAndRecordsEveryTick) {
  const struct {
    bool autoRecord;
    const char* limit;
    bool recording;
    std::int64_t limitSeconds;
  } cases[] = {{true, "2", true, 120}, {true, "0", true, 0}, {false, "2", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.autoRecord);
    SCOPED_TRACE(c.limit);
    world.ctx = std::make_unique<AppContext>(world.services, &world.cameras);
    make(c.autoRecord, QString::fromLatin1(c.limit));
    EXPECT_EQ(world.ctx->recording.recording(), c.recording);
    EXPECT_EQ(caption(), QString::fromUtf8(c.recording ? RecordingControl::kStopCaption
                                                       : RecordingControl::kStartCaption));
    EXPECT_EQ(test::control<FormTimer>(*window, "录像时间计时_时钟")->period(),
              c.recording ? 1000 : 0);
    EXPECT_TRUE(world.dialogs.boxes.empty());
    if (c.recording) {
      EXPECT_EQ(world.ctx->recording.recordLimitSeconds(), c.limitSeconds);
      const int before = rowCount(world.ctx->recording.databasePath());
      for (int i = 0; i < 3; ++i) {
        world.clock.advance(100);
        window->runDetectionTick();
      }
      // The first frame and a row a tick.
      EXPECT_EQ(rowCount(world.ctx->recording.databasePath()), before + 4);
      // The button stops it as it stops any recording.
      test::control<QPushButton>(*window, "录像_按钮")->click();
      EXPECT_FALSE(world.ctx->recording.recording());
    }
    window->close();
    window.reset();
  }
}

TEST_F(AutoRecordTest, TheFreeSpaceGuardRefusesAndSaysSoAsForAClick) {
  disk.bytes = 100 * kMB;
  make(true);
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_EQ(caption(), QString::fromUtf8(RecordingControl::kStartCaption));
  ASSERT_EQ(world.dialogs.boxes.size(), 1u);
  EXPECT_TRUE(world.dialogs.boxes[0].text.startsWith(QStringLiteral("磁盘空间不足,无法录像!")))
      << world.dialogs.boxes[0].text.toStdString();
}

// A recording killed in the middle of its rows; the program started again records on into the
// same file, after every row the first run finished.
TEST_F(AutoRecordTest, AfterACrashTheRestartRecordsOnIntoTheSameDatabase) {
  const QString dataDir = world.services.dataDir;
  std::vector<test::WriterReport> reports;
  ASSERT_TRUE(test::killWriterAt(
      [&](const test::Reporter& report) {
        TableDatabase db;
        JpegEncoder jpeg;
        jpeg.startSession();
        test::FakeClock clock;
        RecordingControl control(db, clock, jpeg);
        control.setDatabasePath(prepareRecordingStore(dataDir, db));
        control.expectFirstFrame();
        control.click(QString::fromUtf8(RecordingControl::kStartCaption), QStringLiteral("0"));
        if (!control.recording()) _exit(3);
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        control.recordFirstFrame(frame);
        for (int i = 1;; ++i) {
          clock.advance(100);
          control.recordQuietTick();
          report(i);
        }
      },
      [](const std::vector<test::WriterReport>& r) { return r.size() == 5; }, &reports));
  const QString path = QDir(dataDir).filePath(QStringLiteral("录像/录像.edb"));
  const int before = rowCount(path);
  ASSERT_GE(before, 1 + int(reports.size()));

  make(true);
  ASSERT_TRUE(world.ctx->recording.recording());
  EXPECT_EQ(world.ctx->recording.databasePath(), path);
  for (int i = 0; i < 3; ++i) {
    world.clock.advance(100);
    window->runDetectionTick();
  }
  test::control<QPushButton>(*window, "录像_按钮")->click();
  ASSERT_EQ(rowCount(path), before + 4);
  TableDatabase db;
  ASSERT_TRUE(db.open(path));
  // The first run's rows stay as they were; the new run begins with its first frame.
  db.goFirst();
  EXPECT_EQ(db.readField(kIndicatorField).text, QStringLiteral("1"));
  ASSERT_TRUE(db.goTo(before + 1));
  EXPECT_EQ(db.readField(kIndicatorField).text, QStringLiteral("1"));
  EXPECT_EQ(decodeJpeg(db.readField(kPictureField).bytes).size(), QSize(337, 265));
  EXPECT_TRUE(db.readField(kDurationField).text.isEmpty());
}

}  // namespace
}  // namespace movarix
