/*
 * Checks the monitor window against its form, its handlers and its life from creation to close.
 * Each test builds a fresh AppWorld, makes a MonitorWindow on its context and finds controls by
 * object name, through findChild or test::control. The form tests compare every control's class,
 * parent, geometry and text with the kForm table, then compare the window's frozen backdrops with
 * a live repaint. The handler and lifecycle tests drive edits, sliders and load(), then read
 * DetectionState, the fake cameras, URLs and clock, and the recording store. The last test runs
 * the whole program through runProgram and checks that its cleanup runs once.
 */
#include "app/monitor_window.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/app_world.h"
#include "app/program.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

using test::AppWorld;

// One expected control: its object name, the exact meta-object class name with namespace (compared
// by strcmp), the object name of its parent widget, its geometry and its text.
struct FormRow {
  const char* name;
  const char* kind;
  const char* parent;  // nullptr: the window itself
  // Geometry is in the parent's coordinates, so 编辑框1 at 91,16 lies inside 分组框1, not near the
  // window's corner.
  int left, top, width, height;
  const char* text;  // nullptr: not checked
};

// The monitor window's form, control by control.
const FormRow kForm[] = {
    {"视频设备1", "movarix::VideoDevice", nullptr, 16, 16, 336, 264, nullptr},
    {"分组框2", "QGroupBox", nullptr, 8, 0, 352, 288, "当前视频实图"},
    {"分组框3", "QGroupBox", nullptr, 360, 0, 232, 304, "触发警报图片"},
    {"画板1", "movarix::Canvas", nullptr, 368, 16, 208, 168, nullptr},
    {"标签8", "QLabel", nullptr, 368, 200, 56, 16, "运动力度:"},
    {"标签1", "movarix::NumberLabel", nullptr, 432, 192, 88, 24, ""},
    {"画板2", "movarix::Canvas", nullptr, 536, 184, 32, 32, nullptr},
    {"录像_按钮", "QPushButton", nullptr, 370, 222, 62, 34, "开始录像"},
    {"播放录像_按钮", "QPushButton", nullptr, 370, 265, 62, 32, "播放录像"},
    {"标签9", "QLabel", nullptr, 440, 232, 144, 16, "录像时间：         分钟"},
    {"录像时间_编辑框", "QLineEdit", nullptr, 503, 230, 49, 18, "0"},
    {"标签10", "QLabel", nullptr, 440, 256, 128, 40,
     "提示:如果您要无限录像的话那么录像时间设置为“0”"},
    {"分组框4", "QGroupBox", nullptr, 24, 296, 568, 88, ""},
    {"标签3", "QLabel", nullptr, 34, 307, 78, 24, "允许噪点:300"},
    {"滑块条1", "movarix::FormSlider", nullptr, 112, 308, 472, 28, nullptr},
    {"标签4", "QLabel", nullptr, 34, 352, 66, 16, nullptr},
    {"滑块条2", "movarix::FormSlider", nullptr, 112, 344, 472, 32, nullptr},
    {"标签2", "QLabel", nullptr, 96, 392, 480, 16,
     "注意: 使用此软件时请您确认您的摄像头是否连接正常,监控时请不要把此软件最小化！！！"},
    {"分组框1", "QGroupBox", nullptr, 6, 408, 258, 40, "精确度"},
    {"标签5", "QLabel", "分组框1", 9, 16, 80, 16, "横向采样间隔"},
    {"编辑框1", "movarix::WholeNumberEdit", "分组框1", 91, 16, 32, 16, "2"},
    {"标签6", "QLabel", "分组框1", 135, 16, 75, 16, "纵向采样间隔"},
    {"编辑框2", "movarix::WholeNumberEdit", "分组框1", 218, 16, 32, 16, "2"},
    {"标签7", "QLabel", nullptr, 272, 408, 312, 88,
     "提示:每个摄像头的分辨率不同 背光环境也不同,请设置合适的过滤噪点数和允许噪点数. "
     "允许噪点数可以为0,但过滤噪点数必须设置,调节的原理是让运动力度刚好为0,"
     "允许噪点是可以放过多少运动力度而不报警.\n合适的设置可以分辨出一米外一只眼睛的眨动!"},
    {"分组框5", "QGroupBox", nullptr, 0, 384, 592, 120, ""},
    {"超级链接框1", "QLabel", "分组框5", 32, 80, 232, 16, nullptr},
};

// Reads the shown text by trying each class in turn; a group box gives its title. A widget that
// none of the casts matches gives an empty string, so a row can only expect "" for it.
QString textOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// The form test needs no load(): every check here is on state the constructor alone sets up.
TEST(MonitorWindowForm, EveryControlInPlace) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("MovarixV1.1"));
  EXPECT_TRUE(window.alwaysOnTop());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());  // fixed size
  // The window icon carries exactly two sizes.
  EXPECT_EQ(window.windowIcon().availableSizes().size(), 2);

  // ASSERT_NE stops at the first missing control, and SCOPED_TRACE names the row that failed.
  for (const FormRow& row : kForm) {
    SCOPED_TRACE(row.name);
    auto* w = window.findChild<QWidget*>(QString::fromUtf8(row.name));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    // findChild searches the whole tree, so a control nested in a group box is found by name
    // before its parent is checked.
    QWidget* parent = row.parent ? window.findChild<QWidget*>(QString::fromUtf8(row.parent))
                                 : static_cast<QWidget*>(&window);
    EXPECT_EQ(w->parentWidget(), parent);
    EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
    if (row.text) {
      EXPECT_EQ(textOf(w), QString::fromUtf8(row.text));
    }
  }

  // Expected period of each form timer right after construction; only 延时_时钟 has one, 1400 ms, the
  // 1.4 s delay the retry test times from creation.
  struct TimerRow {
    const char* name;
    int period;
  };
  for (const TimerRow& t : {TimerRow{"时钟1", 0}, TimerRow{"延时_时钟", 1400},
                            TimerRow{"录像时间计时_时钟", 0}, TimerRow{"检测变动_时钟", 0}}) {
    auto* timer = window.findChild<FormTimer*>(QString::fromUtf8(t.name));
    ASSERT_NE(timer, nullptr) << t.name;
    EXPECT_EQ(timer->period(), t.period) << t.name;
  }

  // 滑块条1 at 300 in 1..500 matches 标签3's "允许噪点:300"; 滑块条2 at 50 in 1..255 matches the "过滤噪点: 50"
  // that load() writes to 标签4.
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条1")->minimum(), 1);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条1")->maximum(), 500);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条1")->position(), 300);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条2")->minimum(), 1);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条2")->maximum(), 255);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条2")->position(), 50);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条1")->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(test::control<NumberLabel>(window, "标签1")->palette().color(QPalette::WindowText),
            QColor(Qt::red));
  EXPECT_EQ(test::control<NumberLabel>(window, "标签1")->font().pixelSize(), 24);
  // The form's 14 pixels were 宋体's; the installed CJK font needs 12 for the hint to fit its
  // label (the text-fit test measures it).
  EXPECT_EQ(test::control<QLabel>(window, "标签7")->font().pixelSize(), 12);
  EXPECT_EQ(test::control<QLabel>(window, "标签10")->palette().color(QPalette::WindowText),
            QColor(Qt::magenta));
  EXPECT_EQ(test::control<QLabel>(window, "标签7")->palette().color(QPalette::WindowText),
            QColor(Qt::blue));
  EXPECT_TRUE(test::control<QLabel>(window, "超级链接框1")
                  ->text()
                  .contains(QStringLiteral("访问官方网请击此处")));
  // No camera is connected until load() runs.
  EXPECT_FALSE(test::control<VideoDevice>(window, "视频设备1")->isLive());

  // Group boxes lie behind the controls that overlap them.
  const QObjectList& order = window.children();
  // children() lists widgets in creation order, and Qt paints a later sibling above an earlier
  // one, so a group box created earlier lies behind the controls over it.
  EXPECT_LT(order.indexOf(test::control<QGroupBox>(window, "分组框2")),
            order.indexOf(test::control<VideoDevice>(window, "视频设备1")));
  EXPECT_LT(order.indexOf(test::control<QGroupBox>(window, "分组框5")),
            order.indexOf(test::control<QGroupBox>(window, "分组框1")));
}

// The strength, the map and the alarm picture repaint over a picture of what lies behind them:
// the window looks exactly as it does with the group box painted under them.
TEST(MonitorWindowForm, FrozenBackdropsLookLikeTheGroupBoxBehind) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  // Gives 标签1 glyphs, so the compared area has text over the backdrop and not backdrop alone.
  test::control<NumberLabel>(window, "标签1")->setText(QStringLiteral("-123"));
  window.show();
  const std::initializer_list<QWidget*> controls{test::control<NumberLabel>(window, "标签1"),
                                                 test::control<Canvas>(window, "画板2"),
                                                 test::control<Canvas>(window, "画板1")};
  // First grab: the three controls paint their stored backdrops.
  const QImage frozen = window.grab().toImage();
  for (QWidget* control : controls) {
    // The control paints its backdrop itself, as one picture, and counts as opaque, so that a
    // change repaints the control alone.
    auto* own = dynamic_cast<OwnBackdrop*>(control);
    ASSERT_NE(own, nullptr);
    ASSERT_FALSE(own->backdrop().isNull());
    EXPECT_TRUE(control->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(control->autoFillBackground());
    // Clears the backdrop and the opaque flag, so the second grab paints the group box under each
    // control.
    own->setBackdrop(QPixmap());
    control->setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  const QImage painted = window.grab().toImage();
  ASSERT_EQ(frozen.size(), painted.size());
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    // Widens each area by 2 pixels on every side: the 88x24 标签1 is compared as 92x28, which also
    // catches a seam at the edges.
    const QRect around = control->geometry().adjusted(-2, -2, 2, 2);
    EXPECT_EQ(frozen.copy(around), painted.copy(around));
  }
  // The group box is not the window's plain colour there: a plain fill would show.
  const QPoint inside = test::control<NumberLabel>(window, "标签1")->geometry().bottomRight();
  EXPECT_NE(painted.pixel(inside), window.palette().color(QPalette::Window).rgb());
}

TEST(MonitorWindowHandlers, StepsAndLabelsFollowTheControls) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  DetectionState& s = world.ctx->detection;

  // The edits read their leading digits: "3a" gives 3, an empty text gives 0, and "-5" is kept as
  // -5, with no clamp to a positive step.
  test::control<WholeNumberEdit>(window, "编辑框1")->setText(QStringLiteral("1"));
  EXPECT_EQ(s.sampleStepX, 1);
  test::control<WholeNumberEdit>(window, "编辑框1")->setText(QStringLiteral("12"));
  EXPECT_EQ(s.sampleStepX, 12);
  test::control<WholeNumberEdit>(window, "编辑框1")->setText(QStringLiteral("3a"));
  EXPECT_EQ(s.sampleStepX, 3);
  test::control<WholeNumberEdit>(window, "编辑框2")->setText(QString());
  EXPECT_EQ(s.sampleStepY, 0);
  test::control<WholeNumberEdit>(window, "编辑框2")->setText(QStringLiteral("-5"));
  EXPECT_EQ(s.sampleStepY, -5);

  // The label follows the slider's value change at once, with no tick needed.
  test::control<FormSlider>(window, "滑块条2")->setValue(255);  // as the user's move does
  EXPECT_EQ(test::control<QLabel>(window, "标签4")->text(), QStringLiteral("过滤噪点: 255"));
  test::control<FormSlider>(window, "滑块条1")->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(test::control<QLabel>(window, "标签3")->text(), QStringLiteral("允许噪点:1"));
  // Setting 0 below the minimum leaves the slider at 1, as QSlider clamps to its range.
  test::control<FormSlider>(window, "滑块条1")->setValue(0);
  EXPECT_EQ(test::control<FormSlider>(window, "滑块条1")->position(), 1);

  // Starting detection stops the 1.4 s delay timer and runs the change check every 100 ms.
  window.startDetection();
  EXPECT_EQ(test::control<FormTimer>(window, "延时_时钟")->period(), 0);
  EXPECT_EQ(test::control<FormTimer>(window, "检测变动_时钟")->period(), 100);
}

// Before load() the frame is still unset; load() makes it 336x264 at 24 bits, the size of 视频设备1,
// and leaves diffMap unset.
TEST(MonitorWindowLifecycle, CreatedHandler) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  DetectionState& s = world.ctx->detection;
  EXPECT_EQ(s.prevFrame.width(), -1);
  window.load();
  EXPECT_EQ(s.prevFrame.width(), 336);
  EXPECT_EQ(s.prevFrame.height(), 264);
  EXPECT_EQ(s.prevFrame.bitDepth(), 24);
  EXPECT_EQ(s.diffMap.width(), -1);
  EXPECT_EQ(s.sampleStepX, 2);
  EXPECT_EQ(s.sampleStepY, 2);
  EXPECT_EQ(test::control<QLabel>(window, "标签4")->text(), QStringLiteral("过滤噪点: 50"));
  EXPECT_EQ(test::control<QLabel>(window, "标签3")->text(), QStringLiteral("允许噪点:300"));
  // load() also opens the JPEG session and the home page, once.
  EXPECT_TRUE(world.ctx->jpeg.sessionOpen());
  ASSERT_EQ(world.urls.opened.size(), 1u);
  EXPECT_EQ(world.urls.opened[0], MonitorWindow::homePageAddress(world.runDir.path()));
  // 5,400,000 ms is 90 minutes between reopenings of the home page.
  EXPECT_EQ(test::control<FormTimer>(window, "时钟1")->period(), 5'400'000);

  // The home-page timer reopens the page at every tick.
  emit test::control<FormTimer>(window, "时钟1")->tick();
  EXPECT_EQ(world.urls.opened.size(), 2u);
  // Closing the window ends the JPEG session that load() opened.
  window.close();
  EXPECT_FALSE(world.ctx->jpeg.sessionOpen());
}

// With the camera present, one attempt connects it, the preview runs every 60 ms, and the
// recording database appears under the run folder.
TEST(MonitorWindowLifecycle, ConnectsAtTheFirstAttemptWithACamera) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  window.load();
  ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  EXPECT_EQ(world.cameras.connectAttempts(), 1);
  EXPECT_TRUE(test::control<VideoDevice>(window, "视频设备1")->previewOn());
  EXPECT_EQ(test::control<VideoDevice>(window, "视频设备1")->previewRateMs(), 60);
  EXPECT_TRUE(window.alwaysOnTop());
  EXPECT_FALSE(world.ctx->recording.recording());
  // The store waits for its first frame; recording itself is still off.
  EXPECT_TRUE(world.ctx->recording.firstFramePending());
  EXPECT_TRUE(QFileInfo::exists(world.runDir.filePath(QStringLiteral("录像/录像.edb"))));
  // The preview shows the camera's picture.
  ASSERT_TRUE(test::waitFor(
      [&] { return !test::control<VideoDevice>(window, "视频设备1")->shownFrame().isNull(); }));
  window.close();
}

// The camera wait runs a nested event loop inside the first-activation handler, so the tests
// observe it from timer callbacks that run inside that loop.
TEST(MonitorWindowLifecycle, RetriesWithoutCameraWhileTimersTickThenConnectsOnce) {
  AppWorld world;
  world.clock.followRealTime();  // the video control paces its attempts by the program's clock
  world.cameras.setPresent(false);
  // Without this, closing the window would end the application's event loop, which the other tests
  // still need.
  qApp->setQuitOnLastWindowClosed(false);
  QElapsedTimer clock;  // from before creation, when the 1.4 s delay starts
  clock.start();
  MonitorWindow window(*world.ctx);
  qint64 detectionStartedAt = -1;
  int attemptsAtDetection = -1;
  qint64 pluggedAt = -1;
  int attemptsAtPlug = -1;
  bool preparedDuringWait = false;
  QTimer probe;
  // Only lower bounds on time: a loaded machine may run every timer late, never early.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Notes when detection began (its timer at 100 ms) and how many attempts had been made by
    // then.
    if (detectionStartedAt < 0 &&
        test::control<FormTimer>(window, "检测变动_时钟")->period() == 100) {
      detectionStartedAt = clock.elapsed();
      attemptsAtDetection = world.cameras.connectAttempts();
    }
    // After five attempts the camera is plugged in; the store's state is noted first, so the test
    // can show nothing was prepared during the wait.
    if (pluggedAt < 0 && detectionStartedAt >= 0 && world.cameras.connectAttempts() >= 5) {
      pluggedAt = clock.elapsed();
      attemptsAtPlug = world.cameras.connectAttempts();
      preparedDuringWait = world.ctx->recording.storeReady();
      world.cameras.setPresent(true);  // the camera is plugged in
    }
  });
  probe.start(10);
  window.load();
  ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  // Detection started about 1.4 s after creation, while the program was still trying to
  // connect a camera that was not there.
  EXPECT_GE(detectionStartedAt, 1300);
  EXPECT_GE(attemptsAtDetection, 1);
  EXPECT_FALSE(preparedDuringWait);
  // Attempts come every 500 ms: five of them take at least two seconds.
  EXPECT_GE(pluggedAt, 1800);

  // At most one attempt may follow the plug; a further 700 ms, longer than the 500 ms gap between
  // attempts, must add none.
  const int connectedAt = world.cameras.connectAttempts();
  EXPECT_LE(connectedAt, attemptsAtPlug + 1);
  test::spin(700);
  EXPECT_EQ(world.cameras.connectAttempts(), connectedAt);  // steps 2-5 ran once
  EXPECT_FALSE(world.ctx->recording.databasePath().isEmpty());
  EXPECT_TRUE(world.ctx->recording.firstFramePending());
  window.close();
}

// Closes the window from inside the camera wait, after its second attempt, and checks that the
// wait ends with nothing prepared.
TEST(MonitorWindowLifecycle, ClosingDuringTheCameraWaitEndsCleanly) {
  AppWorld world;
  world.clock.followRealTime();
  world.cameras.setPresent(false);
  qApp->setQuitOnLastWindowClosed(false);
  auto window = std::make_unique<MonitorWindow>(*world.ctx);
  int attemptsAtClose = -1;
  QElapsedTimer clock;
  qint64 closedAt = -1;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (closedAt < 0 && world.cameras.connectAttempts() >= 2) {
      attemptsAtClose = world.cameras.connectAttempts();
      closedAt = clock.elapsed();
      window->close();
    }
  });
  probe.start(10);
  // The clock starts just before load(), so closedAt counts from the start of the wait.
  clock.start();
  window->load();
  // The first-activation handler leaves its wait by switching the preview off, the one place
  // that does: waited for, not timed.
  ASSERT_TRUE(test::waitFor(
      [&] {
        return closedAt >= 0 && !test::control<VideoDevice>(*window, "视频设备1")->previewOn();
      },
      30000));
  // At most one attempt may follow the close, and the store was never made ready.
  EXPECT_LE(world.cameras.connectAttempts(), attemptsAtClose + 1);
  EXPECT_FALSE(world.ctx->recording.storeReady());
  EXPECT_TRUE(window->closing());
}

// Runs the whole program; closing the window ends it only because quit-on-last-window is on here.
TEST(Program, RunsToTheEndAndCleansUpOnce) {
  AppWorld world;
  qApp->setQuitOnLastWindowClosed(true);
  // Close the monitor window once it has connected the camera.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Polls every 50 ms and closes only once the store is ready, so the program reaches its end
    // through a connected camera.
    if (!world.ctx->recording.storeReady()) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (dynamic_cast<MonitorWindow*>(w)) w->close();
    }
  });
  closer.start(50);
  EXPECT_EQ(runProgram(*world.ctx), 0);
  // Cleanup ran once: the frame is unset, the database path is cleared and the JPEG session is
  // closed.
  EXPECT_EQ(world.ctx->runtime.exitRoutineRuns(), 1);
  EXPECT_EQ(world.ctx->detection.prevFrame.width(), -1);
  EXPECT_TRUE(world.ctx->recording.databasePath().isEmpty());
  EXPECT_FALSE(world.ctx->jpeg.sessionOpen());
  // Restores the setting the other tests in this process rely on.
  qApp->setQuitOnLastWindowClosed(false);
}

}  // namespace
}  // namespace movarix
