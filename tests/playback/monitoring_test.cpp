// Opening the player from the monitor window and coming back: the modal playback window, the
// detection timer and the monitor's always-on-top flag; the empty recording database ends the
// program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "app/program.h"
#include "playback/playback_window.h"
#include "playback_support.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

using test::waitFor;

// Finds the monitor's child named PlaybackWindow; nullptr when there is none or it is not a
// PlaybackWindow.
PlaybackWindow* playerOf(MonitorWindow& monitor) {
  return dynamic_cast<PlaybackWindow*>(
      monitor.findChild<FormWindow*>(QStringLiteral("PlaybackWindow")));
}

class MonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test's recording database lives in the run directory of its own AppWorld.
    ctx.recording.setDatabasePath(world.runDir.filePath(QStringLiteral("录像.edb")));
    registerExitCleanup(ctx);
  }

  // The monitor as it is while detecting: on top, the detection tick at 100 ms. It stays
  // hidden, so that its first activation (camera, recording store) stays out of these tests.
  void startMonitoring() {
    monitor.setAlwaysOnTop(true);
    test::control<FormTimer>(monitor, "检测变动_时钟")->setPeriod(100);
  }

  test::AppWorld world;
  AppContext& ctx = *world.ctx;
  // Declared after world and ctx, so it is built from a context that already exists.
  MonitorWindow monitor{ctx};
};

// The player closed by its close box, or by Escape sent to the window, to the focused progress
// slider or to the mode check box.
enum class CloseBy { CloseBox, EscOnWindow, EscOnFocusedSlider, EscOnCheckBox };

class ReturnToMonitoring : public MonitoringTest, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(ReturnToMonitoring, ClosingRestartsDetectionAndPutsTheMonitorOnTop) {
  // Three rows, so the count the player reads can be checked as 3.
  ASSERT_TRUE(test::writeRecording(ctx.database, ctx.recording.databasePath(),
                                   {test::quietRow(1), test::quietRow(2), test::quietRow(3)}));
  startMonitoring();

  // Each default is the opposite of what is expected, so a lambda that never ran fails every check
  // below.
  struct Seen {
    bool ran = false;
    bool playerVisible = false;
    bool modal = false;
    bool ownedByMonitor = false;
    bool playerOnTop = false;
    bool monitorOnTop = true;
    int detectionPeriod = -1;
    int count = -1;
    bool closed = false;
  } seen;
  QPointer<PlaybackWindow> player;
  // Runs inside the modal loop of the click below.
  QTimer::singleShot(0, &monitor, [&] {
    seen.ran = true;
    player = playerOf(monitor);
    if (!player) return;
    seen.playerVisible = player->isVisible();
    seen.modal = player->isModal();
    seen.ownedByMonitor = player->parentWidget() == &monitor;
    seen.playerOnTop = player->alwaysOnTop();
    seen.monitorOnTop = monitor.alwaysOnTop();
    seen.detectionPeriod = test::control<FormTimer>(monitor, "检测变动_时钟")->period();
    seen.count = ctx.playback.recordCount;
    switch (GetParam()) {
      case CloseBy::CloseBox:
        player->close();
        break;
      case CloseBy::EscOnWindow:
        QTest::keyClick(player.data(), Qt::Key_Escape);
        break;
      case CloseBy::EscOnFocusedSlider:
        player->播放进度_滑块条->setFocus();
        QTest::keyClick(player->播放进度_滑块条, Qt::Key_Escape);
        break;
      case CloseBy::EscOnCheckBox:
        QTest::keyClick(player->播放方式_选择框, Qt::Key_Escape);
        break;
    }
    // Whether the window is still visible right after the attempt tells if this way of closing
    // worked.
    seen.closed = !player->isVisible();
    // A window that ignored its close would keep the click below waiting for ever.
    if (!seen.closed) player->close();
  });
  test::control<QPushButton>(monitor, "播放录像_按钮")
      ->click();  // returns once the player has closed

  ASSERT_TRUE(seen.ran);
  // Gives a clear message when the player was never found, before the separate checks.
  ASSERT_FALSE(player.isNull() && !seen.playerVisible) << "the player never opened";
  EXPECT_TRUE(seen.playerVisible);
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.ownedByMonitor);
  EXPECT_TRUE(seen.playerOnTop);
  // While the player is open the monitor is off top and detection is stopped with period 0;
  // closing restores period 100 and the flag.
  EXPECT_FALSE(seen.monitorOnTop);
  EXPECT_EQ(seen.detectionPeriod, 0);
  EXPECT_EQ(seen.count, 3);
  EXPECT_TRUE(seen.closed);

  EXPECT_EQ(test::control<FormTimer>(monitor, "检测变动_时钟")->period(), 100);
  EXPECT_TRUE(test::control<FormTimer>(monitor, "检测变动_时钟")->isRunning());
  EXPECT_TRUE(monitor.alwaysOnTop());
  // No message box and no exit: the ordinary way back.
  EXPECT_TRUE(world.dialogs.boxes.empty());
  EXPECT_TRUE(world.exit.codes.empty());
  // The window goes with its timers; the database stays open and current.
  EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
  EXPECT_TRUE(ctx.database.hasCurrent());
}

// The names must follow the enum's order, since PrintTo and closeName index them by its value.
const char* const kCloseNames[] = {"CloseBox", "EscOnWindow", "EscOnFocusedSlider",
                                   "EscOnCheckBox"};
void PrintTo(CloseBy by, std::ostream* os) { *os << kCloseNames[int(by)]; }
std::string closeName(const ::testing::TestParamInfo<CloseBy>& info) {
  return kCloseNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(CloseBoxAndEsc, ReturnToMonitoring,
                         ::testing::Values(CloseBy::CloseBox, CloseBy::EscOnWindow,
                                           CloseBy::EscOnFocusedSlider, CloseBy::EscOnCheckBox),
                         closeName);

TEST_F(MonitoringTest, OpeningAgainStartsFromRowOneWithAFreshCount) {
  ASSERT_TRUE(test::writeRecording(ctx.database, ctx.recording.databasePath(),
                                   {test::quietRow(1), test::quietRow(2), test::quietRow(3)}));
  startMonitoring();
  QString firstTitle;
  QTimer::singleShot(0, &monitor, [&] {
    PlaybackWindow* player = playerOf(monitor);
    if (!player) return;
    // Period 0 keeps the playback timer from stepping on its own, so rows advance only through the
    // calls below.
    player->播放录像_时钟->setPeriod(0);
    player->playNextRow();
    player->playNextRow();
    player->close();
  });
  test::control<QPushButton>(monitor, "播放录像_按钮")->click();
  EXPECT_EQ(ctx.database.recordNumber(), 3);  // left where playback left it
  // A fourth row added between visits must show in the next count.
  ASSERT_TRUE(test::appendRows(ctx.database, {test::quietRow(4)}));

  QTimer::singleShot(0, &monitor, [&] {
    PlaybackWindow* player = playerOf(monitor);
    if (!player) return;
    player->播放录像_时钟->setPeriod(0);
    player->playNextRow();
    firstTitle = player->windowTitle();
    player->close();
  });
  test::control<QPushButton>(monitor, "播放录像_按钮")->click();
  EXPECT_EQ(ctx.playback.recordCount, 4);
  // Reopening starts from row 1, not where the last visit stopped.
  EXPECT_EQ(firstTitle, test::titleOfRow(1));
  EXPECT_EQ(test::control<FormTimer>(monitor, "检测变动_时钟")->period(), 100);
}

TEST_F(MonitoringTest, RecordingOnThenItsTimeLimitClosesTheDatabaseUnderThePlayer) {
  ASSERT_TRUE(test::writeRecording(ctx.database, ctx.recording.databasePath(),
                                   {test::quietRow(1), test::quietRow(2), test::quietRow(3)}));
  // A recording limit of 1; advancing the fake clock by 61 000 ms below goes past it.
  test::control<QLineEdit>(monitor, "录像时间_编辑框")->setText(QStringLiteral("1"));
  test::control<QPushButton>(monitor, "录像_按钮")->click();
  ASSERT_TRUE(ctx.recording.recording());
  ASSERT_TRUE(ctx.database.hasCurrent());
  startMonitoring();

  struct Seen {
    int count = -1;
    QString firstTitle;
    bool stoppedRecording = false;
    bool tickAfterClose = true;
  } seen;
  QTimer::singleShot(0, &monitor, [&] {
    PlaybackWindow* player = playerOf(monitor);
    if (!player) return;
    player->播放录像_时钟->setPeriod(0);
    seen.count = ctx.playback.recordCount;
    player->playNextRow();
    seen.firstTitle = player->windowTitle();
    // The recording-time timer goes on firing while the player is open.
    world.clock.advance(61'000);
    // Calls the recording-time handler directly, as its timer would while the player is open.
    monitor.showRecordingTime();
    seen.stoppedRecording = !ctx.recording.recording() && !ctx.database.hasCurrent();
    // A marker title: if the next playNextRow changed it, the player would still be playing from
    // the closed database.
    player->setWindowTitle(QStringLiteral("before"));
    player->playNextRow();
    seen.tickAfterClose = player->windowTitle() != QStringLiteral("before");
    player->close();
  });
  test::control<QPushButton>(monitor, "播放录像_按钮")->click();

  EXPECT_EQ(seen.count, 3);
  EXPECT_EQ(seen.firstTitle, test::titleOfRow(1));
  EXPECT_TRUE(seen.stoppedRecording);
  EXPECT_FALSE(seen.tickAfterClose);
  EXPECT_EQ(test::control<QPushButton>(monitor, "录像_按钮")->text(), QStringLiteral("开始录像"));
  EXPECT_EQ(test::control<FormTimer>(monitor, "检测变动_时钟")->period(), 100);
}

// A database file with no rows, no file at the path, and no path at all.
enum class Nothing { EmptyDatabase, NoFile, NoPathYet };

class NothingToPlay : public MonitoringTest, public ::testing::WithParamInterface<Nothing> {};

TEST_P(NothingToPlay, TellsTheUserOnceAndEndsTheProgram) {
  switch (GetParam()) {
    case Nothing::EmptyDatabase:
      ASSERT_TRUE(test::writeRecording(ctx.database, ctx.recording.databasePath(), {}));
      break;
    case Nothing::NoFile:
      break;
    case Nothing::NoPathYet:  // the camera never connected, so no store was prepared
      ctx.recording.setDatabasePath(QString());
      break;
  }
  startMonitoring();
  test::control<QPushButton>(monitor, "播放录像_按钮")
      ->click();  // the fake exit returns: the click must come straight back

  // Exactly one box, even though the fake exit returns and lets the click go on.
  ASSERT_EQ(world.dialogs.boxes.size(), 1u);
  EXPECT_EQ(world.dialogs.boxes[0].text, QStringLiteral("录像内容不存在!"));
  EXPECT_EQ(world.dialogs.boxes[0].title, QStringLiteral("错误"));
  EXPECT_EQ(world.exit.codes, std::vector<int>{0});
  EXPECT_EQ(ctx.runtime.exitRoutineRuns(), 1);
  EXPECT_TRUE(ctx.recording.databasePath().isEmpty());  // the exit routine ran
  // No rows were counted, whichever of the three cases applied.
  EXPECT_EQ(ctx.playback.recordCount, 0);

  // The window was never shown and waits for its deletion.
  QPointer<PlaybackWindow> player = playerOf(monitor);
  ASSERT_FALSE(player.isNull());
  EXPECT_FALSE(player->isVisible());
  EXPECT_FALSE(player->alwaysOnTop());
  EXPECT_FALSE(player->播放录像_时钟->isRunning());
  EXPECT_FALSE(player->简单热键_时钟->isRunning());
  // The monitor does not come back.
  EXPECT_FALSE(monitor.alwaysOnTop());
  EXPECT_EQ(test::control<FormTimer>(monitor, "检测变动_时钟")->period(), 0);
  EXPECT_TRUE(waitFor([&] { return player.isNull(); }));
  // Waiting let pending events run; still one box and one exit routine run, so nothing fired a
  // second time.
  EXPECT_EQ(world.dialogs.boxes.size(), 1u);
  EXPECT_EQ(ctx.runtime.exitRoutineRuns(), 1);
}

// The names must follow the enum's order, since PrintTo and nothingName index them by its value.
const char* const kNothingNames[] = {"EmptyDatabase", "NoFile", "NoPathYet"};
void PrintTo(Nothing what, std::ostream* os) { *os << kNothingNames[int(what)]; }
std::string nothingName(const ::testing::TestParamInfo<Nothing>& info) {
  return kNothingNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EmptyOrMissing, NothingToPlay,
                         ::testing::Values(Nothing::EmptyDatabase, Nothing::NoFile,
                                           Nothing::NoPathYet),
                         nothingName);

}  // namespace
}  // namespace movarix
