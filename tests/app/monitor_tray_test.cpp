// The icon in the notification area: what its picture and tooltip tell in each state, and that
// its menu does what the window's own controls do. The offscreen platform has no notification
// area, so the icon is never shown there and the window is as it always was.

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

using State = MonitorTray::State;

TEST(MonitorTray, EachStateHasItsOwnMark) {
  QIcon base;
  QPixmap plain(32, 32);
  plain.fill(qRgb(0, 0, 255));
  base.addPixmap(plain);
  const struct {
    State state;
    QRgb corner;  // inside the mark in the lower right corner
    QRgb middle;
  } cases[] = {
      {State::Watching, qRgb(0, 0, 255), qRgb(0, 0, 255)},
      {State::Recording, qRgb(220, 0, 0), qRgb(0, 0, 255)},
      {State::CameraLost, qRgb(128, 128, 128), qRgba(0, 0, 255, 102)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.state));
    const QImage picture = MonitorTray::pictureFor(c.state, base)
                               .pixmap(32, 32)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(32, 32));
    EXPECT_EQ(picture.pixel(25, 25), c.corner);
    const QRgb middle = picture.pixel(8, 8);
    EXPECT_NEAR(qBlue(middle), qBlue(c.middle), 3);
    EXPECT_NEAR(qAlpha(middle), qAlpha(c.middle), 2);
  }
}

TEST(MonitorTray, TellsTheStateAndItsMenuActsAsTheWindowDoes) {
  test::AppWorld world;
  QImage still(320, 240, QImage::Format_RGB32);
  still.fill(qRgb(90, 120, 150));
  world.cameras.setFixedFrame(still);
  MonitorWindow window(*world.ctx);
  window.load();
  test::control<FormTimer>(window, "延时_时钟")->setPeriod(0);
  MonitorTray& tray = window.tray();
  ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  EXPECT_EQ(tray.shown(), QSystemTrayIcon::isSystemTrayAvailable());

  const auto expect = [&](State state, const char* tip, const char* recordItem) {
    EXPECT_EQ(tray.state(), state);
    // The armed state's line follows the state's (armed until told otherwise).
    EXPECT_EQ(tray.toolTip(),
              QStringLiteral("Movarix: ") + QString::fromUtf8(tip) + QStringLiteral("\n已布防"));
    EXPECT_EQ(tray.recordAction()->text(), QString::fromUtf8(recordItem));
    EXPECT_EQ(tray.icon().pixmap(32, 32).toImage(),
              MonitorTray::pictureFor(state, window.windowIcon()).pixmap(32, 32).toImage());
  };
  {
    SCOPED_TRACE("live");
    expect(State::Watching, "正在监视", "开始录像");
  }
  tray.recordAction()->trigger();
  ASSERT_TRUE(world.ctx->recording.recording());
  EXPECT_EQ(test::control<QPushButton>(window, "录像_按钮")->text(), QStringLiteral("停止录像"));
  {
    SCOPED_TRACE("recording");
    expect(State::Recording, "正在录像", "停止录像");
  }
  // The recording-time caption counts seconds; the menu still offers to stop.
  world.clock.advance(3000);
  window.showRecordingTime();
  EXPECT_EQ(tray.recordAction()->text(), QStringLiteral("停止录像"));

  world.cameras.setPresent(false);
  test::control<VideoDevice>(window, "视频设备1")->refresh();
  ASSERT_TRUE(test::waitFor([&] { return tray.state() == State::CameraLost; }));
  {
    SCOPED_TRACE("lost");
    expect(State::CameraLost, "摄像头已断开", "停止录像");
  }
  world.cameras.setPresent(true);
  ASSERT_TRUE(test::waitFor([&] {
    test::control<VideoDevice>(window, "视频设备1")->refresh();
    return tray.state() == State::Recording;
  }));

  tray.recordAction()->trigger();
  EXPECT_FALSE(world.ctx->recording.recording());
  EXPECT_EQ(test::control<QPushButton>(window, "录像_按钮")->text(), QStringLiteral("开始录像"));
  {
    SCOPED_TRACE("stopped");
    expect(State::Watching, "正在监视", "开始录像");
  }

  window.showMinimized();
  ASSERT_TRUE(test::waitFor([&] { return window.isMinimized(); }));
  tray.showAction()->trigger();
  ASSERT_TRUE(test::waitFor([&] { return !window.isMinimized(); }));
  EXPECT_TRUE(window.isVisible());

  tray.quitAction()->trigger();
  EXPECT_TRUE(window.closing());
  EXPECT_FALSE(window.isVisible());
}

// The menu's checkable item arms and disarms the pushes; the tooltip and the item follow the
// state whoever sets it (the page, a schedule).
TEST(MonitorTray, ItsMenuArmsAndTheTooltipSaysIt) {
  test::AppWorld world;
  MonitorWindow window(*world.ctx);
  MonitorTray& tray = window.tray();
  QAction* armed = tray.armedAction();
  ASSERT_TRUE(armed->isVisible());
  ASSERT_TRUE(armed->isCheckable());
  EXPECT_TRUE(armed->isChecked());
  std::vector<std::pair<bool, ArmSource>> heard;
  world.ctx->arming.listen([&](bool on, ArmSource s) { heard.emplace_back(on, s); });
  armed->trigger();
  EXPECT_FALSE(world.ctx->arming.armed());
  EXPECT_EQ(heard, (std::vector<std::pair<bool, ArmSource>>{{false, ArmSource::Tray}}));
  EXPECT_TRUE(tray.toolTip().endsWith(QStringLiteral("\n已撤防"))) << tray.toolTip().toStdString();
  world.ctx->arming.setArmed(true, ArmSource::Page);
  EXPECT_TRUE(armed->isChecked());
  EXPECT_TRUE(tray.toolTip().endsWith(QStringLiteral("\n已布防")));
  window.close();
}

}  // namespace
}  // namespace movarix
