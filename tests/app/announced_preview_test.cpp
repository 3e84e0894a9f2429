// The monitor window with a camera that announces its frames (a network camera's MJPEG
// stream): what a tick shows is painted with the next frame, never later than the next tick,
// and a minimised window takes a frame only when its tick needs one.

#include <gtest/gtest.h>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "support/announcing_camera.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

class AnnouncedPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.ctx->cameras = &camera;
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")
        ->setPeriod(0);  // the test alone decides when a tick happens
    camera.deliver(kGrey);
    ASSERT_TRUE(
        test::waitFor([&] { return test::control<VideoDevice>(*window, "视频设备1")->isLive(); }));
    ASSERT_TRUE(test::control<VideoDevice>(*window, "视频设备1")->framesAnnounced());
  }
  void TearDown() override { window->close(); }

  // Delivers a frame and waits until the control has shown it.
  void showFrame(QRgb colour) {
    const int before = shown;
    camera.deliver(colour);
    ASSERT_TRUE(test::waitFor([&] { return shown > before; }));
  }
  QString strength() const { return test::control<NumberLabel>(*window, "标签1")->text(); }

  static constexpr QRgb kGrey = qRgb(0x40, 0x40, 0x40);
  static constexpr QRgb kLight = qRgb(0xC0, 0xC0, 0xC0);
  test::AppWorld world;
  test::AnnouncingCamera camera;
  std::unique_ptr<MonitorWindow> window;
  int shown = 0;
  QMetaObject::Connection counting;
};

TEST_F(AnnouncedPreviewTest, ATicksViewIsShownWithTheNextFrameOrAtTheNextTick) {
  counting = QObject::connect(test::control<VideoDevice>(*window, "视频设备1"),
                              &VideoDevice::frameShown, [this] { ++shown; });
  for (int i = 0; i < 3; ++i) window->runDetectionTick();
  showFrame(kGrey);
  window->runDetectionTick();
  showFrame(kGrey);
  ASSERT_EQ(strength(), QStringLiteral("0"));

  // The light picture alarms: the strength, the map and the alarm picture wait for the next
  // frame, and come with it.
  showFrame(kLight);
  window->runDetectionTick();
  EXPECT_EQ(strength(), QStringLiteral("0"));
  EXPECT_NE(test::control<Canvas>(*window, "画板1")->picture().pixel(10, 10), kLight);
  showFrame(kLight);
  EXPECT_NE(strength(), QStringLiteral("0"));
  EXPECT_EQ(test::control<Canvas>(*window, "画板1")->picture().pixel(10, 10), kLight);

  // No frame comes: the next tick shows the previous tick's view before its own.
  const QString alarmed = strength();
  window->runDetectionTick();  // the same picture: the count falls back
  EXPECT_EQ(strength(), alarmed);
  window->runDetectionTick();
  EXPECT_NE(strength(), alarmed);
}

TEST_F(AnnouncedPreviewTest, AMinimisedWindowTakesAFrameOnlyAtItsTick) {
  counting = QObject::connect(test::control<VideoDevice>(*window, "视频设备1"),
                              &VideoDevice::frameShown, [this] { ++shown; });
  for (int i = 0; i < 3; ++i) window->runDetectionTick();
  window->showMinimized();
  ASSERT_TRUE(test::control<VideoDevice>(*window, "视频设备1")->onDemand());
  const int takes = camera.takesSoFar();
  camera.deliver(kLight);
  test::spin(300);  // five refresh intervals: nothing is taken meanwhile
  EXPECT_EQ(camera.takesSoFar(), takes);
  EXPECT_EQ(shown, 0);

  // The tick takes the light picture and alarms on it.
  EXPECT_NE(test::control<Canvas>(*window, "画板1")->picture().pixel(10, 10), kLight);
  window->runDetectionTick();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(test::control<Canvas>(*window, "画板1")->picture().pixel(10, 10), kLight);
  EXPECT_NE(strength(), QStringLiteral("0"));

  window->showNormal();
  EXPECT_FALSE(test::control<VideoDevice>(*window, "视频设备1")->onDemand());
  showFrame(kGrey);
}

}  // namespace
}  // namespace movarix
