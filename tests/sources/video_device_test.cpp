// The video control when the system lists no source of the chosen number, when a source is
// silent, and when a source announces its frames.
#include "sources/video_device.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "sources/camera_simulated.h"
#include "support/announcing_camera.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// The system's cameras, plugged in and out by the test: none at first.
class PluggableCameras : public CaptureSystem {
 public:
  explicit PluggableCameras(const Clock& clock) : simulated_(clock) {}
  std::unique_ptr<CaptureDriver> createDriver(int number) override {
    return plugged_ ? simulated_.createDriver(number) : nullptr;
  }
  QStringList sourceNames() const override {
    return plugged_ ? simulated_.sourceNames() : QStringList();
  }
  bool plugged_ = false;

 private:
  SimulatedCaptureSystem simulated_;
};

TEST(VideoDeviceWithoutCamera, SaysSoAndConnectsOnceOneIsPluggedIn) {
  test::FakeClock clock;
  PluggableCameras cameras(clock);
  VideoDevice control(&cameras, nullptr, &clock);
  control.resize(336, 264);
  const auto notice = [&] {
    QImage painted = control.paintedImage();
    return painted.isNull() ? QImage() : painted.copy();
  };

  control.setSource(1);
  EXPECT_EQ(control.state(), SourceState::Waiting);
  EXPECT_EQ(control.sourceError(), QString::fromUtf8(VideoDevice::kNoCameraHint));
  const QImage noCamera = notice();
  ASSERT_FALSE(noCamera.isNull());

  // The second camera of a system with one is not there either.
  cameras.plugged_ = true;
  control.setSource(2);
  EXPECT_EQ(control.sourceError(), QString::fromUtf8(VideoDevice::kNoCameraHint));
  EXPECT_EQ(notice(), noCamera);

  // A camera plugged in later is found by the control's own retries.
  cameras.plugged_ = false;
  control.setSource(1);
  ASSERT_TRUE(control.setPreview(true, 60));
  cameras.plugged_ = true;
  for (int i = 0; i < 40 && !control.isLive(); ++i) {
    clock.advance(100);
    control.refresh();
  }
  EXPECT_TRUE(control.isLive());
  EXPECT_TRUE(control.sourceError().isEmpty()) << control.sourceError().toStdString();
  EXPECT_NE(notice(), noCamera);

  // Unplugged while connecting (not lost after a picture): the ordinary waiting notice.
  VideoDevice other(&cameras, nullptr, &clock);
  other.resize(336, 264);
  other.setSource(1);
  cameras.plugged_ = false;
  EXPECT_TRUE(other.sourceError().isEmpty());
}

// A network camera whose first connection is refused and whose server then accepts and never
// answers: the notice gives the current reason, never the refused attempt's.
class SilentServer : public CaptureSystem {
 public:
  class Driver : public CaptureDriver {
   public:
    explicit Driver(SilentServer& server) : server_(server) {}
    bool start() override { return ++server_.attempts > 1; }
    void stop() override {}
    QImage takeFrame(QSize) override { return {}; }
    bool failed() const override { return false; }
    QString errorText() const override {
      return server_.attempts == 1 ? QStringLiteral("Connection refused") : QString();
    }
    bool onNetwork() const override { return true; }
    bool answered() const override { return server_.answers && server_.attempts > 1; }

   private:
    SilentServer& server_;
  };
  std::unique_ptr<CaptureDriver> createDriver(int) override {
    return std::make_unique<Driver>(*this);
  }
  QStringList sourceNames() const override { return {QStringLiteral("http://camera/")}; }
  int attempts = 0;
  bool answers = false;  // later attempts are answered (then nothing follows)
};

TEST(VideoDeviceReason, ASilentConnectionReplacesAnOlderReason) {
  test::FakeClock clock;
  SilentServer server;
  VideoDevice control(&server, nullptr, &clock);
  control.resize(336, 264);
  control.setSource(1);
  EXPECT_EQ(control.sourceError(), QStringLiteral("Connection refused"));
  // The second attempt connects and hears nothing.
  while (server.attempts < 2) {
    clock.advance(100);
    control.refresh();
  }
  const std::int64_t connectedAt = clock.uptimeMs();
  while (server.attempts < 3) {
    clock.advance(100);
    control.refresh();
  }
  EXPECT_EQ(control.state(), SourceState::Waiting);
  EXPECT_EQ(control.sourceError(),
            QStringLiteral("no picture within %1 s").arg((clock.uptimeMs() - connectedAt) / 1000));
}

// The server accepts and answers at the second attempt: the refused attempt's reason goes at
// once, before any picture; the silence that follows is said and kept through later answers.
TEST(VideoDeviceReason, AnAnswerClearsTheRefusedAttemptsReason) {
  test::FakeClock clock;
  SilentServer server;
  server.answers = true;
  VideoDevice control(&server, nullptr, &clock);
  control.resize(336, 264);
  control.setSource(1);
  EXPECT_EQ(control.sourceError(), QStringLiteral("Connection refused"));
  const QImage refused = control.paintedImage().copy();
  while (server.attempts < 2) {
    clock.advance(100);
    control.refresh();
  }
  control.refresh();  // the answer is noticed at the next refresh
  EXPECT_TRUE(control.sourceError().isEmpty()) << control.sourceError().toStdString();
  EXPECT_NE(control.paintedImage(), refused);  // the words are gone from the picture too
  while (server.attempts < 4) {
    clock.advance(100);
    control.refresh();
  }
  EXPECT_TRUE(control.sourceError().startsWith(QStringLiteral("no picture within")))
      << control.sourceError().toStdString();
}

// A control previewing a camera that announces its frames, at the program's 60 ms interval,
// with the times at which it showed a frame (on a clock of the test's own).
class VideoDeviceAnnounced : public ::testing::Test {
 protected:
  void SetUp() override {
    control.resize(336, 264);
    clock.start();
    QObject::connect(&control, &VideoDevice::frameShown,
                     [this] { shownAt.push_back(clock.elapsed()); });
    control.setSource(1);
    ASSERT_TRUE(control.setPreview(true, 60));
    ASSERT_TRUE(control.framesAnnounced());
  }
  int shown() const { return static_cast<int>(shownAt.size()); }

  test::AnnouncingCamera camera;
  VideoDevice control{&camera};
  QElapsedTimer clock;
  std::vector<qint64> shownAt;
};

// Frames that come slowly are shown as they come; between them the control looks at its
// source only at the slow watch pace, not at every refresh interval.
TEST_F(VideoDeviceAnnounced, SlowFramesAreShownAsTheyComeWithoutLookingInBetween) {
  QElapsedTimer elapsed;
  elapsed.start();
  const int takesBefore = camera.takesSoFar();
  constexpr int kFrames = 8;
  std::thread source([&] {
    for (int i = 0; i < kFrames; ++i) {
      camera.deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const bool allShown = test::waitFor([&] { return shown() >= kFrames; }, 30000);
  source.join();
  ASSERT_TRUE(allShown) << shown();
  EXPECT_TRUE(control.isLive());
  EXPECT_EQ(camera.takenSoFar(), kFrames);
  // Looking at every 60 ms refresh would take about 27 looks for 8 frames in 1.6 s; the watch
  // looks four times a second at most, whatever the machine's speed.
  const int emptyLooks = camera.takesSoFar() - takesBefore - kFrames;
  EXPECT_LE(emptyLooks, elapsed.elapsed() / 200 + 2) << "in " << elapsed.elapsed() << " ms";
}

// Frames that come faster than the refresh interval are shown at most one an interval, the
// newest each time; the rest are never taken (nor decoded).
TEST_F(VideoDeviceAnnounced, FastFramesAreShownOneAnIntervalAtMost) {
  std::atomic<bool> done{false};
  std::thread source([&] {
    while (!done) {
      camera.deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool enough = test::waitFor([&] { return shownAt.size() >= 10; }, 30000);
  done = true;
  source.join();
  ASSERT_TRUE(enough);
  for (std::size_t i = 1; i < shownAt.size(); ++i) {
    EXPECT_GE(shownAt[i] - shownAt[i - 1], 59) << "frame " << i;
  }
  EXPECT_LT(camera.takenSoFar(), camera.delivered);
}

// On demand (a minimised window), announced frames wait for refresh(), which takes the newest;
// back from on demand, the preview shows frames as they come again.
TEST_F(VideoDeviceAnnounced, OnDemandFramesAreTakenOnlyWhenAsked) {
  camera.deliver();
  ASSERT_TRUE(test::waitFor([&] { return shown() == 1; }));

  control.setOnDemand(true);
  EXPECT_FALSE(control.framesAnnounced());
  EXPECT_TRUE(control.previewOn());
  const int takesBefore = camera.takesSoFar();
  std::thread source([&] {
    for (int i = 0; i < 3; ++i) camera.deliver();
  });
  source.join();
  test::spin(300);  // the preview's refresh interval five times over, and the watch's
  EXPECT_EQ(camera.takesSoFar(), takesBefore);
  EXPECT_EQ(shown(), 1);
  control.refresh();
  EXPECT_EQ(shown(), 2);
  EXPECT_EQ(camera.takenSoFar(), 2);

  control.setOnDemand(false);
  EXPECT_TRUE(control.framesAnnounced());
  camera.deliver();
  EXPECT_TRUE(test::waitFor([&] { return shown() == 3; }));
}

}  // namespace
}  // namespace movarix
