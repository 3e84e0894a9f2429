// Space in the player pauses and resumes playback and does nothing else: after a click on the
// full-screen button or the only-picture box, or after Tab, no control holds the focus to take
// the key as a press of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "playback/playback_window.h"
#include "playback_support.h"

namespace movarix {
namespace {

using test::waitFor;

class PlayerFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<PlaybackWindow>(world.links(), [] {});
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override { window.reset(); }

  // Space as the user presses it: to the window, which hands it to the focused control.
  void pressSpace() {
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    QCoreApplication::processEvents();
  }

  test::PlayerWorld world;
  std::unique_ptr<PlaybackWindow> window;
};

TEST_F(PlayerFocusTest, SpaceAfterClickingTheFullScreenButtonLeavesItAlone) {
  QTest::mouseClick(window->全屏播放_按钮, Qt::LeftButton);
  ASSERT_EQ(window->全屏播放_按钮->text(), QStringLiteral("退出全屏"));
  pressSpace();
  pressSpace();
  pressSpace();
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("退出全屏"));
  EXPECT_FALSE(window->播放方式_选择框->isChecked());
  QTest::mouseClick(window->全屏播放_按钮, Qt::LeftButton);
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("全屏"));
}

TEST_F(PlayerFocusTest, SpaceAfterClickingTheCheckBoxLeavesItAlone) {
  QTest::mouseClick(window->播放方式_选择框, Qt::LeftButton);
  ASSERT_TRUE(window->播放方式_选择框->isChecked());
  pressSpace();
  EXPECT_TRUE(window->播放方式_选择框->isChecked());
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("全屏"));
}

TEST_F(PlayerFocusTest, TabNeverBringsSpaceToAButtonOrTheCheckBox) {
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    pressSpace();
    EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("全屏")) << "after tab " << i + 1;
    EXPECT_FALSE(window->播放方式_选择框->isChecked()) << "after tab " << i + 1;
  }
}

}  // namespace
}  // namespace movarix
