// The video control when the system lists no source of the chosen number.
#include "sources/video_device.h"

#include <gtest/gtest.h>

#include "sources/camera_simulated.h"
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

}  // namespace
}  // namespace movarix
