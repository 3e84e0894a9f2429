// The monitor window's detection tick as a whole: capture, the debug copy, the tone and its
// guard, the pictures it shows and the rows it has recording append, with the real window, the
// simulated camera and a real recording database.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "picture/jpeg.h"
#include "recording/recording_store.h"
#include "support/form_controls.h"
#include "support/scene_generator.h"

namespace movarix {
namespace {

constexpr int kWidth = 336;
constexpr int kHeight = 264;
constexpr int kInside = 2 * 167 * 131;
constexpr int kFrameBytes = 54 + 1012 * 265;  // 337 x 3 = 1011, padded to 1012

struct Row {
  QString indicator;
  QByteArray picture;
  QString duration;
};

class DetectionTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")
        ->setPeriod(0);  // the test alone decides when a tick happens
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  }
  void TearDown() override {
    if (window) window->close();
  }

  void show(QRgb colour) {
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(colour);
    world.cameras.setFixedFrame(picture);
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
  }
  void tick() { window->runDetectionTick(); }
  QString strength() const { return test::control<NumberLabel>(*window, "标签1")->text(); }

  // A still grey picture, ticked until the strength has settled at 0.
  void settle() {
    show(qRgb(0x40, 0x40, 0x40));
    tick();
    tick();
    tick();
    ASSERT_EQ(strength(), QStringLiteral("0"));
  }

  void startRecording() {
    test::control<QPushButton>(*window, "录像_按钮")->click();
    ASSERT_TRUE(world.ctx->recording.recording());
  }

  std::vector<Row> rows() const {
    std::vector<Row> out;
    TableDatabase db;
    if (!db.open(world.ctx->recording.databasePath())) return out;
    for (db.goFirst(); !db.isAfterLast(); db.skip()) {
      out.push_back({db.readField(kIndicatorField).text, db.readField(kPictureField).bytes,
                     db.readField(kDurationField).text});
    }
    return out;
  }

  test::AppWorld world;
  std::unique_ptr<MonitorWindow> window;
};

TEST_F(DetectionTickTest, LightChangeAlarmsShowsTheFrameAndRecordsIt) {
  settle();
  startRecording();
  world.audio.played.clear();

  const QString expected[] = {QString::number(kInside), QString::number(-kInside),
                              QStringLiteral("0")};
  show(qRgb(0xC0, 0xC0, 0xC0));
  for (const QString& s : expected) {
    world.clock.advance(100);
    tick();
    EXPECT_EQ(strength(), s);
  }
  EXPECT_EQ(world.audio.played.size(), 2u);
  // The alarm picture is the frame: light grey inside, the black extra column at the right.
  const QImage shown = test::control<Canvas>(*window, "画板1")->picture();
  ASSERT_EQ(shown.size(), QSize(337, 265));
  EXPECT_EQ(shown.pixel(10, 10), qRgb(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(shown.pixel(336, 10), qRgb(0, 0, 0));
  // The difference map of the last tick is white: nothing changed.
  EXPECT_EQ(test::control<Canvas>(*window, "画板2")->picture().pixel(2, 2), qRgb(0xFF, 0xFF, 0xFF));

  // First frame, two alarm rows with their JPEG frames, one quiet row.
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].indicator, QStringLiteral("1"));
  EXPECT_TRUE(r[0].duration.isEmpty());
  for (int i : {1, 2}) {
    EXPECT_EQ(r[i].indicator, QStringLiteral("1"));
    EXPECT_EQ(decodeJpeg(r[i].picture).size(), QSize(337, 265));
    EXPECT_FALSE(r[i].duration.isEmpty());
  }
  EXPECT_TRUE(r[3].indicator.isEmpty());
  EXPECT_TRUE(r[3].picture.isEmpty());
}

// With detector=steady the window's tick runs the steady detector: a still noisy room is
// quiet (classic would be too), and a person who walks in at an even pace alarms, shows the
// steady detector's own strength and map, and records alarm rows.
TEST_F(DetectionTickTest, TheChosenSteadyDetectorRunsTheTick) {
  world.ctx->detection.detector = DetectorKind::Steady;
  test::Scene scene;
  test::SceneMover person;
  person.size = QSize(24, 32);
  person.startX = -24;
  person.startY = 100;
  person.speedX = 30;
  person.startAt = 3;
  scene.movers.push_back(person);
  const test::SceneGenerator camera(scene);
  const auto showFrame = [&](int i) {
    world.cameras.setFixedFrame(camera.frame(i, 10));
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
  };
  for (int i = 0; i < 30; ++i) {
    showFrame(i);
    world.clock.advance(100);
    tick();
    ASSERT_EQ(strength(), QStringLiteral("0")) << i;
  }
  startRecording();
  world.audio.played.clear();
  int alarms = 0;
  for (int i = 30; i < 60; ++i) {
    showFrame(i);
    world.clock.advance(100);
    tick();
    const SteadyState& steady = world.ctx->detection.steady;
    EXPECT_EQ(strength(), QString::number(steady.lastStrength)) << i;
    alarms += steady.lastAlarm;
  }
  EXPECT_GE(alarms, 25);  // from its second new frame in the picture on
  EXPECT_EQ(world.audio.played.size(), std::size_t(alarms));
  // The map shows the moving points: black where the steady detector found them.
  const SteadyState& steady = world.ctx->detection.steady;
  const PixelBitmap& map = world.ctx->detection.diffMap;
  ASSERT_GT(steady.moving.size(), 20u);
  for (const int p : steady.moving) {
    EXPECT_EQ(
        map.getPixel(steady.grid.x(p % steady.grid.cols), steady.grid.y(p / steady.grid.cols)), 0u);
  }
  int black = 0;
  for (int y = 0; y < map.height(); ++y) {
    for (int x = 0; x < map.width(); ++x) black += map.getPixel(x, y) == 0;
  }
  EXPECT_EQ(black, int(steady.moving.size()));
  // The small canvas shows the map's still corner.
  EXPECT_EQ(test::control<Canvas>(*window, "画板2")->picture().pixel(2, 2), qRgb(0xFF, 0xFF, 0xFF));
  // The first frame, then one row per tick, an alarm row with its picture for each alarm.
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 31u);
  int pictures = 0;
  for (std::size_t i = 1; i < r.size(); ++i) pictures += !r[i].picture.isEmpty();
  EXPECT_EQ(pictures, alarms);
}

TEST_F(DetectionTickTest, FirstFrameRowOncePerRecording) {
  show(qRgb(0x40, 0x40, 0x40));
  tick();  // not recording: the first frame waits
  EXPECT_TRUE(world.ctx->recording.firstFramePending());
  startRecording();
  tick();  // the first-frame row, then this tick's own row
  tick();
  EXPECT_FALSE(world.ctx->recording.firstFramePending());
  std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].indicator, QStringLiteral("1"));
  EXPECT_TRUE(r[0].duration.isEmpty());
  EXPECT_EQ(decodeJpeg(r[0].picture).size(), QSize(337, 265));
  EXPECT_FALSE(r[1].duration.isEmpty());
  EXPECT_FALSE(r[2].duration.isEmpty());

  // A second recording in the same run has no first-frame row of its own.
  test::control<QPushButton>(*window, "录像_按钮")->click();
  startRecording();
  tick();
  r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_FALSE(r[3].duration.isEmpty());
}

TEST_F(DetectionTickTest, SecondAlarmWithin100MsShowsAndRecordsButPlaysNoTone) {
  settle();
  startRecording();
  tick();  // the first-frame row, quiet
  world.audio.played.clear();
  world.clock.advance(1000);
  // The tone's guard counts from the end of the alarm tick: here the tick goes on for 30 ms
  // after the tone.
  world.audio.onPlay = [this] { world.clock.advance(30); };
  const std::int64_t start = world.clock.uptimeMs();
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(world.ctx->detection.lastAlarmMs, start + 30);
  EXPECT_EQ(world.audio.played.size(), 1u);

  world.clock.advance(69);  // 99 ms after the end of the alarm tick
  // The picture stays light (the counter falls back: an alarm) but its red changes, which the
  // comparison does not see and the alarm picture shows.
  show(qRgb(0xFF, 0xC0, 0xC0));
  tick();
  EXPECT_LT(strength().toInt(), -300);
  EXPECT_EQ(world.audio.played.size(), 1u);
  EXPECT_EQ(test::control<Canvas>(*window, "画板1")->picture().pixel(5, 5), qRgb(0xFF, 0xC0, 0xC0));

  world.clock.advance(100);
  show(qRgb(0x40, 0x40, 0x40));
  tick();
  EXPECT_EQ(world.audio.played.size(), 2u);
  // The first-frame row and its tick's quiet row, then the three alarm rows.
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(r[1].indicator.isEmpty());
  for (int i : {2, 3, 4}) EXPECT_EQ(r[i].indicator, QStringLiteral("1")) << i;
}

TEST_F(DetectionTickTest, FailedCaptureAlarmsAndRecordsARowWithoutPicture) {
  settle();
  startRecording();
  tick();
  world.clock.advance(1000);
  test::control<VideoDevice>(*window, "视频设备1")
      ->hide();  // a control that is not shown paints nothing
  tick();
  EXPECT_EQ(strength(), QString::number(168 * 132));
  EXPECT_TRUE(test::control<Canvas>(*window, "画板1")->picture().isNull());
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].indicator, QStringLiteral("1"));
  EXPECT_TRUE(r[2].picture.isEmpty());
  EXPECT_FALSE(r[2].duration.isEmpty());
}

TEST_F(DetectionTickTest, DebugFramesOnlyIntoAnExistingFolder) {
  show(qRgb(0x40, 0x40, 0x40));
  const QString folder = world.services.debugFolder;
  tick();
  EXPECT_FALSE(QFileInfo::exists(folder));

  ASSERT_TRUE(QDir().mkpath(folder));
  world.clock.set(5'000'000);
  tick();
  world.clock.set(5'000'100);
  tick();
  const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files, (QStringList{QStringLiteral("5000000.BMP"), QStringLiteral("5000100.BMP")}));
  EXPECT_EQ(QFileInfo(QDir(folder).filePath(files[0])).size(), kFrameBytes);

  // A link at the next name is left alone and the tick goes on.
  const QString victim = world.runDir.filePath(QStringLiteral("victim"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  ASSERT_TRUE(QFile::link(victim, QDir(folder).filePath(QStringLiteral("5000200.BMP"))));
  world.clock.set(5'000'200);
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(QFileInfo(victim).size(), 4);
  EXPECT_EQ(strength(), QString::number(kInside));

  // A failed capture writes an empty file.
  test::control<VideoDevice>(*window, "视频设备1")->hide();
  world.clock.set(5'000'300);
  tick();
  EXPECT_EQ(QFileInfo(QDir(folder).filePath(QStringLiteral("5000300.BMP"))).size(), 0);
}

// Minimised, the window goes on watching: the control paints itself off the screen, so the
// strength, the alarm picture, the tone, the rows and the notification all go on.
TEST_F(DetectionTickTest, AMinimisedWindowGoesOnWatchingAndRecording) {
  settle();
  // Settling from the blank first frame raised alarms: their notification goes first.
  ASSERT_TRUE(test::waitFor([&] { return !world.notifier.shown.empty(); }));
  world.notifier.shown.clear();
  world.clock.advance(AlarmNotice::kGapMs);
  startRecording();
  tick();  // the first-frame row and its tick's row
  window->showMinimized();
  ASSERT_TRUE(test::waitFor([&] { return window->isMinimized(); }));
  world.audio.played.clear();
  const struct {
    QRgb colour;
    int strength;
  } steps[] = {{qRgb(0xC0, 0xC0, 0xC0), kInside},
               {qRgb(0xC0, 0xC0, 0xC0), -kInside},
               {qRgb(0xC0, 0xC0, 0xC0), 0},
               {qRgb(0x10, 0x10, 0x10), kInside}};
  for (const auto& step : steps) {
    world.clock.advance(1000);
    show(step.colour);
    tick();
    EXPECT_EQ(strength(), QString::number(step.strength));
  }
  EXPECT_EQ(world.audio.played.size(), 3u);
  EXPECT_EQ(test::control<Canvas>(*window, "画板1")->picture().pixel(10, 10),
            qRgb(0x10, 0x10, 0x10));
  const std::vector<Row> r = rows();
  ASSERT_EQ(r.size(), 6u);
  for (int i : {2, 3, 5}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].indicator, QStringLiteral("1"));
    const QImage picture = decodeJpeg(r[i].picture);
    ASSERT_EQ(picture.size(), QSize(337, 265));
    EXPECT_NEAR(qGreen(picture.pixel(100, 100)), i == 5 ? 0x10 : 0xC0, 6);
  }
  EXPECT_TRUE(r[4].indicator.isEmpty());
  // The notification of the first alarm (the next ones fall within its minute).
  ASSERT_TRUE(test::waitFor([&] { return !world.notifier.shown.empty(); }));
  EXPECT_EQ(world.notifier.shown.size(), 1u);
  EXPECT_EQ(world.notifier.shown[0].picture.pixel(10, 10), qRgb(0xC0, 0xC0, 0xC0));
}

TEST_F(DetectionTickTest, TickInsideATickDoesNothing) {
  settle();
  world.clock.advance(1000);
  // A nested event loop inside the tick (here: the sound system's call) delivers the next
  // timer tick before this one has finished.
  int inner = 0;
  world.audio.onPlay = [this, &inner] {
    ++inner;
    tick();
  };
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(world.ctx->detection.prevChangeCount, kInside - 168 * 132);
  EXPECT_EQ(strength(), QString::number(kInside));
  world.clock.advance(1000);
  tick();  // the guard is released afterwards
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(strength(), QString::number(-kInside));
}

// Before the source's first picture the camera control shows only its notice (no camera of
// that number, or connecting to one that does not answer) while the window waits for the
// picture and the detection ticks run: no alarm comes of the notice, and it never shows as the
// alarm picture. The first picture is watched as ever: compared with the blank frame the run
// starts from, it alarms and shows.
TEST(DetectionBeforeTheFirstPicture, TheNoticeRaisesNoAlarm) {
  const struct {
    const char* what;
    int camera;
    bool present;
  } rows[] = {
      {"no camera of that number", 2, true},
      {"a camera that does not answer, then does", 1, false},
  };
  constexpr int kTicksWaiting = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::AppWorld world;
    world.clock.followRealTime();
    world.ctx->cameraNumber = row.camera;
    world.cameras.setPresent(row.present);
    auto window = std::make_unique<MonitorWindow>(*world.ctx);
    VideoDevice& control = *test::control<VideoDevice>(*window, "视频设备1");
    // What the ticks made of the notice, looked at after the last tick before the picture. The
    // window waits for the picture in an event loop of its own, which these ticks run in.
    int ticks = 0;
    int noticePixels = 0;
    std::size_t alarmsWaiting = 0;
    bool alarmPictureWaiting = true;
    QObject::connect(test::control<FormTimer>(*window, "检测变动_时钟"), &FormTimer::tick, [&] {
      if (++ticks != kTicksWaiting) return;
      const QImage notice = control.paintedImage();
      for (int x = 0; x < notice.width(); ++x) {
        noticePixels += qGray(notice.pixel(x, notice.height() / 2)) > 200;
      }
      alarmsWaiting = world.audio.played.size();
      alarmPictureWaiting = !test::control<Canvas>(*window, "画板1")->picture().isNull();
      if (row.present) {
        window->close();  // no picture will come: the wait ends with the window
      } else {
        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        picture.fill(qRgb(0x50, 0x90, 0x70));
        world.cameras.setFixedFrame(picture);
        world.cameras.setPresent(true);
      }
    });
    window->load();
    ASSERT_TRUE(test::waitFor([&] { return ticks >= kTicksWaiting; }, 30000));
    EXPECT_GT(noticePixels, 5) << "the control showed no notice";
    EXPECT_EQ(alarmsWaiting, 0u);
    EXPECT_FALSE(alarmPictureWaiting);
    if (row.present) continue;

    ASSERT_TRUE(test::waitFor([&] { return !world.audio.played.empty(); }, 30000));
    const QImage alarmPicture = test::control<Canvas>(*window, "画板1")->picture();
    ASSERT_FALSE(alarmPicture.isNull());
    EXPECT_EQ(alarmPicture.pixel(100, 100), qRgb(0x50, 0x90, 0x70));
    window->close();
  }
}

}  // namespace
}  // namespace movarix
