#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "picture/jpeg.h"
#include "sources/camera_gst.h"
#include "support/fakes.h"
#include "support/form_controls.h"
#include "support/real_video.h"

namespace movarix {
namespace {

// The monitor window with its detection running on a clock that follows real time, and the
// source the test gives (the simulated camera when none).
struct Monitor {
  explicit Monitor(CaptureSystem* source = nullptr) {
    world.clock.followRealTime();
    if (source) world.ctx->cameras = source;
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
  }
  ~Monitor() { window->close(); }

  // Waits for the camera, then for detection to have run ten ticks on it.
  bool watching() {
    if (!test::waitFor([&] { return world.ctx->recording.storeReady(); }, 20000)) return false;
    if (!test::waitFor(
            [&] { return test::control<FormTimer>(*window, "检测变动_时钟")->period() == 100; }))
      return false;
    return ticks(10);
  }
  std::size_t alarms() const { return world.audio.played.size(); }
  // Waits for the next `count` detection ticks; false when they did not come.
  bool ticks(int count) {
    int seen = 0;
    const auto counting = QObject::connect(test::control<FormTimer>(*window, "检测变动_时钟"),
                                           &FormTimer::tick, [&seen] { ++seen; });
    const bool ticked = test::waitFor([&] { return seen >= count; }, kEventLimitMs);
    QObject::disconnect(counting);
    return ticked;
  }
  // Alarms raised over the next `count` detection ticks: for showing that none come. Counted
  // in ticks, so that a slow machine watches as many pictures as a fast one.
  std::size_t alarmsDuringTicks(int count) {
    const std::size_t before = alarms();
    EXPECT_TRUE(ticks(count));
    return alarms() - before;
  }
  // Waits for an alarm after the first `count`; the limit only guards against a hang.
  bool alarmAfter(std::size_t count) {
    return test::waitFor([&] { return alarms() > count; }, kEventLimitMs);
  }
  bool alarmComes() { return alarmAfter(alarms()); }
  // Waits for the live picture to change (the ball moves on).
  bool pictureMoves() {
    const QImage before = test::control<VideoDevice>(*window, "视频设备1")->grab().toImage();
    return test::waitFor(
        [&] {
          return test::control<VideoDevice>(*window, "视频设备1")->isLive() &&
                 test::control<VideoDevice>(*window, "视频设备1")->grab().toImage() != before;
        },
        kEventLimitMs);
  }
  // Whether the latest alarm's picture is the lost-source notice: the whole picture dimmed,
  // the text bright in its middle.
  static bool showsNotice(const QImage& picture) {
    if (picture.isNull()) return false;
    int bright = 0;
    for (int x = 0; x < picture.width(); ++x) {
      bright += qGray(picture.pixel(x, picture.height() / 2)) > 200 ? 1 : 0;
    }
    return qGray(picture.pixel(2, 2)) < 60 && bright > 5;
  }
  bool noticeAlarmed() const {
    return showsNotice(test::control<Canvas>(*window, "画板1")->picture());
  }

  // Waiting for an event that must come gives up only after this long.
  static constexpr int kEventLimitMs = 30000;
  // The grey level the detection sees at a point of the camera control.
  int greyAt(int x, int y) const {
    return qGray(test::control<VideoDevice>(*window, "视频设备1")->grab().toImage().pixel(x, y));
  }

  test::AppWorld world;
  std::unique_ptr<MonitorWindow> window;
};

TEST(CameraLoss, TheNoticeRaisesAnAlarmAndThePictureComesBackByItself) {
  QImage still(320, 240, QImage::Format_RGB32);
  still.fill(qRgb(90, 160, 150));
  Monitor m;
  m.world.cameras.setFixedFrame(still);
  ASSERT_TRUE(m.watching());
  EXPECT_EQ(m.alarmsDuringTicks(8), 0u);  // a still picture
  const int liveGrey = m.greyAt(4, 4);

  // Unplugged: the notice over the dimmed picture, one change of picture for the detection.
  QElapsedTimer t;
  t.start();
  const std::size_t atUnplug = m.alarms();
  m.world.cameras.setPresent(false);
  ASSERT_TRUE(test::waitFor([&] {
    return test::control<VideoDevice>(*m.window, "视频设备1")->state() == SourceState::Lost;
  }));
  std::printf("simulated camera lost after %lld ms\n", static_cast<long long>(t.elapsed()));
  EXPECT_LT(m.greyAt(4, 4), liveGrey / 2);
  // The notice is one change of picture: the detector, which follows the change of the amount
  // of change, alarms on it within the two ticks around it, and then no more.
  ASSERT_TRUE(m.alarmAfter(atUnplug));
  ASSERT_TRUE(m.ticks(2));
  EXPECT_EQ(m.alarmsDuringTicks(10), 0u);  // the notice stands still: no further alarms
  EXPECT_TRUE(test::control<VideoDevice>(*m.window, "视频设备1")->previewOn());

  // Plugged back: the program reconnects by itself within its half-second retries.
  t.restart();
  const std::size_t atPlug = m.alarms();
  m.world.cameras.setPresent(true);
  ASSERT_TRUE(
      test::waitFor([&] { return test::control<VideoDevice>(*m.window, "视频设备1")->isLive(); }));
  std::printf("simulated camera back after %lld ms\n", static_cast<long long>(t.elapsed()));
  // The live picture again, a change the detection sees once, then quiet on the still one.
  ASSERT_TRUE(m.alarmAfter(atPlug));
  ASSERT_TRUE(m.ticks(2));
  EXPECT_EQ(m.greyAt(4, 4), liveGrey);
  EXPECT_EQ(m.alarmsDuringTicks(8), 0u);
}

// Real encoded video made at test time, decoded by GStreamer.
class RealVideo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    ball_ = new QString(
        test::makeAvi(folder_->path(), QStringLiteral("ball.avi"), test::ballPattern(30)));
    still_ = new QString(
        test::makeAvi(folder_->path(), QStringLiteral("still.avi"), test::stillPattern(10)));
    frames_ = new QString(
        test::makeJpegFrames(folder_->path(), QStringLiteral("frames"), test::ballPattern(30)));
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete still_;
    delete ball_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_FALSE(ball_->isEmpty()) << "gst-launch-1.0 could not make the test video";
    ASSERT_FALSE(still_->isEmpty());
    ASSERT_FALSE(frames_->isEmpty());
  }
  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString* ball_ = nullptr;
  static inline QString* still_ = nullptr;
  static inline QString* frames_ = nullptr;
};

TEST_F(RealVideo, AMovingBallRaisesAlarmsAStillPictureNone) {
  {
    GstCaptureSystem source(*ball_);
    Monitor m(&source);
    ASSERT_TRUE(m.watching());
    // The 3 s clip plays in a loop: over two rounds of it the ball raises alarms (the
    // detector alarms on changes of the amount of motion, so not at every tick).
    EXPECT_TRUE(m.alarmComes());
    EXPECT_TRUE(test::control<VideoDevice>(*m.window, "视频设备1")->isLive());
  }
  {
    GstCaptureSystem source(*still_);
    Monitor m(&source);
    ASSERT_TRUE(m.watching());
    // The 1 s clip loops several times meanwhile.
    EXPECT_EQ(m.alarmsDuringTicks(30), 0u);
    EXPECT_TRUE(test::control<VideoDevice>(*m.window, "视频设备1")->isLive());
  }
}

// H.264 in MP4, where GStreamer's encoder for it is installed: the file loops and its ball
// raises alarms as the MJPEG one does.
TEST_F(RealVideo, AnH264FileLoopsAndItsBallRaisesAlarms) {
  if (!test::gstHas("x264enc")) GTEST_SKIP() << "no H.264 encoder (gstreamer1.0-plugins-ugly)";
  const QString mp4 = test::makeMp4(folder_->path(), QStringLiteral("ball.mp4"), 30);
  ASSERT_FALSE(mp4.isEmpty());
  GstCaptureSystem source(mp4);
  Monitor m(&source);
  ASSERT_TRUE(m.watching());
  EXPECT_TRUE(m.alarmComes());  // the ball of the 3 s clip, looping
  EXPECT_TRUE(test::control<VideoDevice>(*m.window, "视频设备1")->isLive());
}

#ifdef MOVARIX_RTSP_SERVER
// A network camera over RTSP, in the two codecs such cameras send: its moving ball is watched;
// it is shown lost when the server goes and watched again, by itself, when it comes back, the
// notice's going raising an alarm. (The live ball moves at a steady pace, so that the amount
// of motion, and with it the alarm, changes only now and then.)
TEST_F(RealVideo, AnRtspCameraIsWatchedLostAndFoundAgain) {
  for (const QString& codec : {QStringLiteral("mjpeg"), QStringLiteral("h264")}) {
    SCOPED_TRACE(codec.toStdString());
    if (codec == QLatin1String("h264") && !test::gstHas("x264enc")) continue;
    test::RtspServer server;
    ASSERT_TRUE(server.start(codec));
    const int port = server.port();
    GstCaptureSystem source(server.url());
    Monitor m(&source);
    ASSERT_TRUE(m.watching());
    EXPECT_TRUE(m.pictureMoves());

    QElapsedTimer t;
    t.start();
    server.stop();
    ASSERT_TRUE(test::waitFor([&] {
      return test::control<VideoDevice>(*m.window, "视频设备1")->state() == SourceState::Lost;
    }));
    std::printf("RTSP %s lost after %lld ms (%s)\n", qPrintable(codec),
                static_cast<long long>(t.elapsed()),
                qPrintable(test::control<VideoDevice>(*m.window, "视频设备1")->sourceError()));
    test::spin(500);

    const std::size_t alarmsBefore = m.alarms();
    ASSERT_TRUE(server.start(codec, QStringLiteral("ball"), port));
    t.restart();
    ASSERT_TRUE(test::waitFor(
        [&] { return test::control<VideoDevice>(*m.window, "视频设备1")->isLive(); }, 20000));
    std::printf("RTSP %s back after %lld ms\n", qPrintable(codec),
                static_cast<long long>(t.elapsed()));
    EXPECT_TRUE(m.alarmAfter(alarmsBefore));  // the notice went
    EXPECT_TRUE(m.pictureMoves());
  }
}
#endif

// A network camera that goes away while the program records, and comes back.
TEST_F(RealVideo, AStoppedStreamIsRecordedAsLostAndComesBackByItself) {
  MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER();
  test::MjpegServer server;
  ASSERT_TRUE(server.start(*frames_));
  const int port = server.port();
  GstCaptureSystem source(server.url());
  Monitor m(&source);
  ASSERT_TRUE(m.watching());
  EXPECT_TRUE(m.alarmComes());  // the ball
  test::control<QPushButton>(*m.window, "录像_按钮")->click();
  ASSERT_TRUE(m.world.ctx->recording.recording());
  test::spin(500);

  QElapsedTimer t;
  t.start();
  server.stop();
  ASSERT_TRUE(test::waitFor([&] {
    return test::control<VideoDevice>(*m.window, "视频设备1")->state() == SourceState::Lost;
  }));
  const qint64 lostAfter = t.elapsed();
  // The detection alarms on the notice (within the two ticks around it), and then it stands
  // still.
  ASSERT_TRUE(test::waitFor([&] { return m.noticeAlarmed(); }, Monitor::kEventLimitMs));
  ASSERT_TRUE(m.ticks(2));
  std::printf("stream lost after %lld ms (%s)\n", static_cast<long long>(lostAfter),
              qPrintable(test::control<VideoDevice>(*m.window, "视频设备1")->sourceError()));
  EXPECT_EQ(m.alarmsDuringTicks(10), 0u);

  // The server comes back on the same port after a while; the program finds it again.
  ASSERT_TRUE(server.start(*frames_, port));
  t.restart();
  ASSERT_TRUE(test::waitFor(
      [&] { return test::control<VideoDevice>(*m.window, "视频设备1")->isLive(); }, 20000));
  std::printf("stream back after %lld ms\n", static_cast<long long>(t.elapsed()));
  EXPECT_TRUE(m.alarmComes());  // detection goes on with the ball
  // Rows throughout: before, during and after the loss.
  ASSERT_TRUE(test::waitFor([&] { return m.world.ctx->database.recordCount() > 30; },
                            Monitor::kEventLimitMs));
  test::control<QPushButton>(*m.window, "录像_按钮")->click();

  // The recording holds rows throughout, and an alarm row whose picture shows the notice:
  // the whole picture dimmed, the text bright in its middle.
  TableDatabase db;
  ASSERT_TRUE(db.open(m.world.ctx->recording.databasePath()));
  EXPECT_GT(db.recordCount(), 30);
  bool noticeRecorded = false;
  db.goFirst();
  while (!noticeRecorded && db.seekTextFrom(QStringLiteral("指示"), QStringLiteral("1"))) {
    noticeRecorded = Monitor::showsNotice(decodeJpeg(db.readField(QStringLiteral("内容")).bytes));
    db.skip();
  }
  EXPECT_TRUE(noticeRecorded);
}

// A stream that falls silent without an error counts as lost after two seconds, and the
// program neither hangs on the silent connection nor needs help when it speaks again.
TEST_F(RealVideo, ASilentStreamIsLostAfterTwoSecondsAndComesBack) {
  MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER();
  test::MjpegServer server;
  ASSERT_TRUE(server.start(*frames_));
  GstCaptureSystem source(server.url());
  Monitor m(&source);
  ASSERT_TRUE(m.watching());
  QElapsedTimer t;
  t.start();
  server.freeze(true);
  ASSERT_TRUE(test::waitFor([&] {
    return test::control<VideoDevice>(*m.window, "视频设备1")->state() == SourceState::Lost;
  }));
  const qint64 lostAfter = t.elapsed();
  std::printf("silent stream lost after %lld ms\n", static_cast<long long>(lostAfter));
  EXPECT_GE(lostAfter, SourceHealth::kSilenceLimitMs - 200);  // frames in flight came first
  // The event loop keeps running while the program reconnects to the silent server.
  QElapsedTimer longest;
  qint64 worst = 0;
  for (int i = 0; i < 40; ++i) {
    longest.start();
    test::spin(50);
    worst = std::max(worst, longest.elapsed());
  }
  std::printf("longest event-loop turn while silent: %lld ms\n", static_cast<long long>(worst));
  server.freeze(false);
  t.restart();
  ASSERT_TRUE(test::waitFor(
      [&] { return test::control<VideoDevice>(*m.window, "视频设备1")->isLive(); }, 20000));
  std::printf("silent stream back after %lld ms\n", static_cast<long long>(t.elapsed()));
}

}  // namespace
}  // namespace movarix
