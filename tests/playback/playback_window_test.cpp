// The playback window's form and its controls for watching: speed, the space key, full screen
// and the layout. Geometry checks run on the offscreen platform, which gives every window a
// 2-pixel frame: the outer size 400 x 420 has a 396 x 416 client area there. The outer sizes
// below are the ones the window reports (frameGeometry()).

#include "playback/playback_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "playback_support.h"
#include "support/fakes.h"

namespace movarix {
namespace {

using test::waitFor;

struct FormRow {
  const char* name;
  const char* kind;
  int left, top, width, height;
};

const FormRow kForm[] = {
    {"播放进度_滑块条", "movarix::FormSlider", 8, 260, 315, 20},
    {"播放方式_选择框", "QCheckBox", 15, 286, 130, 14},
    {"全屏播放_按钮", "QPushButton", 150, 282, 42, 21},
    {"播放速度_滑块条", "movarix::FormSlider", 197, 282, 115, 19},
};

class PlaybackWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlaybackWindow> makeWindow() {
    return std::make_unique<PlaybackWindow>(world.links(), [this] { ++returnsToMonitoring; });
  }

  // Shows the window and waits until it has its outer size of the form.
  std::unique_ptr<PlaybackWindow> showWindow() {
    auto window = makeWindow();
    window->show();
    const QSize form(PlaybackWindow::kOuterWidth, PlaybackWindow::kOuterHeight);
    EXPECT_TRUE(waitFor([&] { return window->outerGeometry().size() == form; }));
    return window;
  }

  test::PlayerWorld world;
  int returnsToMonitoring = 0;
};

void expectLayout(PlaybackWindow& w, const PlaybackLayout& l) {
  EXPECT_EQ(w.播放进度_滑块条->geometry(), QRect(8, l.progressTop, l.progressWidth, 20));
  EXPECT_EQ(w.播放方式_选择框->geometry(), QRect(l.modeLeft, l.modeTop, 130, 14));
  EXPECT_EQ(w.全屏播放_按钮->geometry(), QRect(l.fullScreenLeft, l.fullScreenTop, 42, 21));
  EXPECT_EQ(w.播放速度_滑块条->geometry(), QRect(l.speedLeft, l.speedTop, l.speedWidth, 19));
}

TEST_F(PlaybackWindowTest, FormControlsInPlace) {
  auto window = makeWindow();
  for (const FormRow& row : kForm) {
    SCOPED_TRACE(row.name);
    auto* w = window->findChild<QWidget*>(QString::fromUtf8(row.name));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
    EXPECT_EQ(w->parentWidget(), window.get());
  }
  EXPECT_EQ(window->播放进度_滑块条,
            window->findChild<FormSlider*>(QStringLiteral("播放进度_滑块条")));
  EXPECT_EQ(window->播放速度_滑块条,
            window->findChild<FormSlider*>(QStringLiteral("播放速度_滑块条")));
}

TEST_F(PlaybackWindowTest, FormInitialStates) {
  auto window = makeWindow();
  struct SliderRow {
    FormSlider* slider;
    int minimum, maximum, position;
  };
  for (const SliderRow& s : {SliderRow{window->播放进度_滑块条, 0, 100, 0},
                             SliderRow{window->播放速度_滑块条, 1, 190, 95}}) {
    SCOPED_TRACE(s.slider->objectName().toStdString());
    EXPECT_EQ(s.slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(s.slider->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(s.slider->minimum(), s.minimum);
    EXPECT_EQ(s.slider->maximum(), s.maximum);
    EXPECT_EQ(s.slider->position(), s.position);
    EXPECT_EQ(s.slider->pageStep(), 5);
    EXPECT_EQ(s.slider->singleStep(), 1);
  }
  EXPECT_EQ(window->播放方式_选择框->text(), QStringLiteral("只播放发生变化录像"));
  EXPECT_FALSE(window->播放方式_选择框->isChecked());
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("全屏"));

  // Both timers run from the window's creation.
  EXPECT_EQ(window->播放录像_时钟, window->findChild<FormTimer*>(QStringLiteral("播放录像_时钟")));
  EXPECT_EQ(window->简单热键_时钟, window->findChild<FormTimer*>(QStringLiteral("简单热键_时钟")));
  EXPECT_EQ(window->播放录像_时钟->period(), 200);
  EXPECT_TRUE(window->播放录像_时钟->isRunning());
  EXPECT_EQ(window->简单热键_时钟->period(), 1);
  EXPECT_TRUE(window->简单热键_时钟->isRunning());
}

TEST_F(PlaybackWindowTest, WindowProperties) {
  auto window = makeWindow();
  EXPECT_EQ(window->objectName(), QStringLiteral("PlaybackWindow"));
  EXPECT_EQ(window->windowTitle(), QString());
  EXPECT_TRUE(window->alwaysOnTop());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::FramelessWindowHint);
  // A tool window would be left out of the taskbar.
  EXPECT_EQ(window->windowType(), Qt::Window);
  EXPECT_NE(window->minimumSize(), window->maximumSize());  // resizable
  EXPECT_TRUE(window->backgroundImage().isNull());
}

TEST_F(PlaybackWindowTest, ShownCentredWithTheFormsOuterSizeAndLaidOut) {
  auto window = showWindow();
  const QRect outer = window->outerGeometry();
  EXPECT_EQ(outer.size(), QSize(400, 420));
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((outer.center() - screenCentre).manhattanLength(), 2);
  // 400 x 420 outer: progress slider 8, 345, 387 wide; check box 18, 374; button 187, 369;
  // speed slider 240, 369, 137 wide.
  EXPECT_TRUE(waitFor([&] { return window->播放进度_滑块条->y() == 345; }));
  expectLayout(*window, {345, 387, 18, 374, 187, 369, 240, 369, 137});
}

TEST_F(PlaybackWindowTest, ResizeLaysOutForTheNewOuterSize) {
  auto window = showWindow();
  const QPoint topLeft = window->outerGeometry().topLeft();
  window->setOuterGeometry(QRect(topLeft, QSize(1000, 1000)));
  ASSERT_TRUE(waitFor([&] { return window->outerGeometry().size() == QSize(1000, 1000); }));
  ASSERT_TRUE(waitFor([&] { return window->播放进度_滑块条->y() == 925; }));
  expectLayout(*window, {925, 969, 45, 954, 469, 949, 600, 949, 344});
  // Whatever size the window reports, the layout is the table's for that outer size.
  window->setOuterGeometry(QRect(topLeft, QSize(523, 377)));
  ASSERT_TRUE(waitFor([&] { return window->outerGeometry().size() == QSize(523, 377); }));
  ASSERT_TRUE(waitFor([&] { return window->播放进度_滑块条->y() == 377 - 20 - 55; }));
  expectLayout(*window, playbackLayout(523, 377));
}

TEST_F(PlaybackWindowTest, FullScreenAndBackRestoresTheExactGeometry) {
  auto window = showWindow();
  // Somewhere other than the form's place, to tell it apart from a fresh window.
  window->setOuterGeometry(QRect(37, 51, 433, 461));
  ASSERT_TRUE(waitFor([&] { return window->outerGeometry() == QRect(37, 51, 433, 461); }));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();

  window->全屏播放_按钮->click();
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("退出全屏"));
  EXPECT_EQ(world.playback.savedGeometry, QRect(37, 51, 433, 461));
  ASSERT_TRUE(waitFor([&] { return window->outerGeometry() == screen; }));
  EXPECT_TRUE(window->alwaysOnTop());
  ASSERT_TRUE(
      waitFor([&] { return window->播放进度_滑块条->width() == int(screen.width() * 0.969); }));
  expectLayout(*window, playbackLayout(screen.width(), screen.height()));

  window->全屏播放_按钮->click();
  EXPECT_EQ(window->全屏播放_按钮->text(), QStringLiteral("全屏"));
  ASSERT_TRUE(waitFor([&] { return window->outerGeometry() == QRect(37, 51, 433, 461); }));
  ASSERT_TRUE(waitFor([&] { return window->播放进度_滑块条->width() == int(433 * 0.969); }));
  expectLayout(*window, playbackLayout(433, 461));
}

TEST_F(PlaybackWindowTest, SavedGeometryOutlivesTheWindow) {
  {
    auto window = showWindow();
    const QRect before = window->outerGeometry();
    window->全屏播放_按钮->click();
    window->close();
    EXPECT_EQ(world.playback.savedGeometry, before);
  }
  // A new window starts normal, with the form's size, whatever state the last one closed in.
  auto next = showWindow();
  EXPECT_EQ(next->全屏播放_按钮->text(), QStringLiteral("全屏"));
  EXPECT_EQ(next->outerGeometry().size(), QSize(400, 420));
  EXPECT_EQ(world.playback.savedGeometry.width(), 400);
}

TEST_F(PlaybackWindowTest, SpeedSliderSetsThePeriod) {
  auto window = makeWindow();
  const int positions[] = {1, 2, 50, 93, 94, 96, 97, 100, 150, 189, 190, 95};
  const int periods[] = {386, 384, 288, 202, 200, 196, 194, 188, 88, 10, 8, 200};
  for (size_t i = 0; i < std::size(positions); ++i) {
    window->播放速度_滑块条->setValue(positions[i]);  // as the user moves it
    EXPECT_EQ(window->播放录像_时钟->period(), periods[i]) << "position " << positions[i];
    EXPECT_TRUE(window->播放录像_时钟->isRunning());
  }
  // The program's own writes are not the user's moves.
  window->播放速度_滑块条->setPosition(1);
  EXPECT_EQ(window->播放录像_时钟->period(), 200);
}

TEST_F(PlaybackWindowTest, SpaceKeyPausesAndResumes) {
  auto window = makeWindow();
  window->播放速度_滑块条->setValue(150);
  ASSERT_EQ(window->播放录像_时钟->period(), 88);

  window->pollPauseKey();  // no key pressed
  EXPECT_EQ(window->播放录像_时钟->period(), 88);

  world.keys.press();
  window->pollPauseKey();
  EXPECT_EQ(window->播放录像_时钟->period(), 0);
  EXPECT_FALSE(window->播放录像_时钟->isRunning());
  // Still held: the same press toggles once only.
  window->pollPauseKey();
  window->pollPauseKey();
  EXPECT_EQ(window->播放录像_时钟->period(), 0);

  world.keys.release();
  window->pollPauseKey();
  EXPECT_EQ(window->播放录像_时钟->period(), 0);
  world.keys.press();
  window->pollPauseKey();
  EXPECT_EQ(window->播放录像_时钟->period(), 88);  // the speed slider's period
  EXPECT_TRUE(window->播放录像_时钟->isRunning());
}

TEST_F(PlaybackWindowTest, OnlyTheExactKeyStateToggles) {
  auto window = makeWindow();
  for (const std::uint16_t state : {0x8000, 0x0001, 0x8003, 0xC001}) {
    world.keys.state = state;
    window->pollPauseKey();
    EXPECT_EQ(window->播放录像_时钟->period(), 200) << std::hex << state;
  }
  world.keys.key = 13;  // a press of another key
  world.keys.press();
  window->pollPauseKey();
  EXPECT_EQ(window->播放录像_时钟->period(), 200);
}

TEST_F(PlaybackWindowTest, PausedWindowKeepsWhatItShows) {
  const QByteArray jpeg = test::makeJpeg(64, 48, Qt::red);
  const QString file = world.runDir.filePath(QStringLiteral("录像.edb"));
  ASSERT_TRUE(test::writeRecording(
      world.database, file,
      {test::pictureRow(1, jpeg), test::pictureRow(2, jpeg), test::pictureRow(3, jpeg)}));
  world.dbPath = file;
  auto window = makeWindow();
  window->preparePlayback();
  window->playNextRow();
  world.keys.press();
  window->pollPauseKey();
  ASSERT_EQ(window->播放录像_时钟->period(), 0);
  // Paused, the timer stays stopped while events run: title and progress stay as they are.
  window->show();
  test::spin(250);
  EXPECT_FALSE(window->播放录像_时钟->isRunning());
  EXPECT_EQ(window->windowTitle(), test::titleOfRow(1));
  EXPECT_EQ(window->播放进度_滑块条->position(), 33);
  EXPECT_EQ(world.database.recordNumber(), 2);
  // A seek while paused moves the row without showing it.
  window->播放进度_滑块条->setValue(100);
  EXPECT_EQ(world.database.recordNumber(), 3);
  EXPECT_EQ(window->windowTitle(), test::titleOfRow(1));
}

TEST_F(PlaybackWindowTest, MovingTheSpeedSliderWhilePausedResumes) {
  auto window = makeWindow();
  world.keys.press();
  window->pollPauseKey();
  ASSERT_EQ(window->播放录像_时钟->period(), 0);
  window->播放速度_滑块条->setValue(100);
  EXPECT_EQ(window->播放录像_时钟->period(), 188);
  EXPECT_TRUE(window->播放录像_时钟->isRunning());
}

TEST_F(PlaybackWindowTest, KeyTimerPollsTheSpaceKey) {
  auto window = makeWindow();
  world.keys.press();
  // The 1 ms timer finds the press by itself.
  EXPECT_TRUE(waitFor([&] { return window->播放录像_时钟->period() == 0; }));
  world.keys.release();
  world.keys.press();
  EXPECT_TRUE(waitFor([&] { return window->播放录像_时钟->period() == 200; }));
}

TEST_F(PlaybackWindowTest, PictureIsStretchedOverTheWholeClientArea) {
  const QString file = world.runDir.filePath(QStringLiteral("录像.edb"));
  const QByteArray quadrants = test::makeJpeg(337, 265, Qt::red, Qt::green, Qt::blue, Qt::white);
  ASSERT_TRUE(test::writeRecording(
      world.database, file, {test::pictureRow(1, quadrants), test::pictureRow(2, "not a JPEG")}));
  world.dbPath = file;
  auto window = showWindow();
  window->preparePlayback();
  window->播放录像_时钟->setPeriod(0);
  window->playNextRow();
  QImage shot = window->grab().toImage();
  const int w = shot.width();
  const int h = shot.height();
  EXPECT_EQ(QSize(w, h), window->size());
  // Quadrant centres of the client area; the controls sit lower, along the bottom.
  EXPECT_TRUE(test::near(shot.pixelColor(w / 4, h / 4), Qt::red));
  EXPECT_TRUE(test::near(shot.pixelColor(3 * w / 4, h / 4), Qt::green));
  EXPECT_TRUE(test::near(shot.pixelColor(w / 4, 3 * h / 4 - 20), Qt::blue));
  EXPECT_TRUE(test::near(shot.pixelColor(3 * w / 4, 3 * h / 4 - 20), Qt::white));
  // The corners belong to the picture too: stretched, not kept in proportion.
  EXPECT_TRUE(test::near(shot.pixelColor(1, 1), Qt::red));
  EXPECT_TRUE(test::near(shot.pixelColor(w - 2, 1), Qt::green));

  // A picture row whose bytes do not decode: the background colour only.
  window->playNextRow();
  shot = window->grab().toImage();
  const QColor background = window->palette().color(QPalette::Window);
  EXPECT_TRUE(test::near(shot.pixelColor(w / 4, h / 4), background, 0));
  EXPECT_TRUE(test::near(shot.pixelColor(3 * w / 4, h / 4), background, 0));
}

}  // namespace
}  // namespace movarix
