#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "app/program.h"
#include "picture/jpeg.h"
#include "playback/playback_window.h"
#include "recording/recording_store.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

template <typename W>
W* topLevel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = dynamic_cast<W*>(w); found && found->isVisible()) return found;
  }
  return nullptr;
}

// The whole program as a user drives it, on the offscreen platform with the simulated camera
// (a room and a dark object that crosses it during the first 2 s of every 6 s): start-up,
// detection, a recording while the object crosses, playback of that recording, back to
// monitoring, and the end of the program.
TEST(EndToEnd, RecordWhileTheObjectCrossesThenPlayItBack) {
  test::AppWorld world;
  world.clock.followRealTime();
  QApplication::setQuitOnLastWindowClosed(true);

  enum class Step { WaitDetecting, Recording, Playing, BackToMonitoring, Done };
  Step step = Step::WaitDetecting;
  QElapsedTimer clock;
  int ticksAfterPlayback = 0;
  int rowsAtStop = 0;
  std::size_t alarmsAtRecord = 0;
  std::int64_t recordedMs = 0;  // by the program's clock, from the start to the stop
  QStringList titles;
  std::vector<bool> pictureShown;
  bool detectionStoppedWhilePlaying = false;
  bool retentionHeldWhilePlaying = false;
  bool retentionFreeAfterPlaying = false;
  bool monitorOnTopWhilePlaying = true;
  QString strengthWhileMonitoring;
  bool alarmPictureShown = false;

  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    MonitorWindow* monitor = topLevel<MonitorWindow>();
    auto next = [&](Step s) { step = s; };
    switch (step) {
      case Step::WaitDetecting:
        // Detection starts 1.4 s after creation; the first ticks show a strength.
        if (monitor && world.ctx->recording.storeReady() &&
            test::control<FormTimer>(*monitor, "检测变动_时钟")->period() == 100 &&
            !test::control<NumberLabel>(*monitor, "标签1")->text().isEmpty()) {
          strengthWhileMonitoring = test::control<NumberLabel>(*monitor, "标签1")->text();
          alarmsAtRecord = world.audio.played.size();
          test::control<QPushButton>(*monitor, "录像_按钮")->click();
          next(Step::Recording);
        }
        break;
      case Step::Recording:
        // Record until the object has crossed again (6 to 8 s after the camera started) and
        // raised alarms, and more than forty rows are in: counted, not timed, so that a slow
        // machine only records longer.
        if (world.audio.played.size() > alarmsAtRecord + 3 &&
            world.ctx->database.recordCount() > 40) {
          recordedMs = world.clock.uptimeMs() - world.ctx->recording.recordStartMs();
          alarmPictureShown = !test::control<Canvas>(*monitor, "画板1")->picture().isNull();
          test::control<QPushButton>(*monitor, "录像_按钮")->click();
          TableDatabase reader;
          rowsAtStop = -1;
          if (reader.open(world.ctx->recording.databasePath())) rowsAtStop = reader.recordCount();
          next(Step::Playing);
          // The click opens the player modally and waits inside it; it comes from a timer of
          // its own so that the script, which a timer does not re-enter, goes on meanwhile.
          QTimer::singleShot(0, test::control<QPushButton>(*monitor, "播放录像_按钮"),
                             &QPushButton::click);
        }
        break;
      case Step::Playing: {
        PlaybackWindow* player = topLevel<PlaybackWindow>();
        if (!player) break;
        detectionStoppedWhilePlaying =
            test::control<FormTimer>(*monitor, "检测变动_时钟")->period() == 0;
        retentionHeldWhilePlaying = world.ctx->recording.playerOpen();
        monitorOnTopWhilePlaying = monitor->alwaysOnTop();
        const QString title = player->windowTitle();
        if (!title.isEmpty() && (titles.isEmpty() || titles.back() != title)) {
          titles.push_back(title);
          pictureShown.push_back(!player->backgroundImage().isNull());
        }
        if (titles.size() >= 6) {
          next(Step::BackToMonitoring);
          QTest::keyClick(player, Qt::Key_Escape);
        }
        break;
      }
      case Step::BackToMonitoring:
        if (topLevel<PlaybackWindow>() == nullptr && monitor) {
          if (ticksAfterPlayback == 0) {
            QObject::connect(test::control<FormTimer>(*monitor, "检测变动_时钟"), &FormTimer::tick,
                             [&] { ++ticksAfterPlayback; });
            ticksAfterPlayback = -1;  // connected; counts from the next tick
          }
          if (ticksAfterPlayback >= 3 && monitor->alwaysOnTop()) {
            retentionFreeAfterPlaying = !world.ctx->recording.playerOpen();
            next(Step::Done);
            monitor->close();
          }
        }
        break;
      case Step::Done:
        break;
    }
    if (clock.elapsed() > 60000 && step != Step::Done) {
      ADD_FAILURE() << "the script stalled at step " << static_cast<int>(step);
      step = Step::Done;
      for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    }
  });
  script.start(10);
  clock.start();

  EXPECT_EQ(runProgram(*world.ctx), 0);
  script.stop();
  QApplication::setQuitOnLastWindowClosed(false);

  ASSERT_EQ(step, Step::Done);
  EXPECT_EQ(world.ctx->runtime.exitRoutineRuns(), 1);
  EXPECT_FALSE(strengthWhileMonitoring.isEmpty());
  EXPECT_TRUE(alarmPictureShown);
  EXPECT_TRUE(detectionStoppedWhilePlaying);
  // Retention waits while the player is open and may run again once it closed.
  EXPECT_TRUE(retentionHeldWhilePlaying);
  EXPECT_TRUE(retentionFreeAfterPlaying);
  EXPECT_FALSE(monitorOnTopWhilePlaying);
  EXPECT_GE(ticksAfterPlayback, 3);
  EXPECT_FALSE(world.audio.played.empty());
  EXPECT_EQ(world.urls.opened.size(), 1u);  // the home page, once at start

  // A row a tick, never more than ten a second, the first one a picture of the whole frame,
  // and alarm rows with pictures while the object crossed.
  TableDatabase db;
  ASSERT_TRUE(db.open(dbPathFor(world.runDir.path())));
  EXPECT_EQ(db.recordCount(), rowsAtStop);
  EXPECT_GT(rowsAtStop, 40);
  EXPECT_LE(rowsAtStop, recordedMs / 100 + 2);
  db.goFirst();
  EXPECT_EQ(db.readField(QStringLiteral("指示")).text, QStringLiteral("1"));
  EXPECT_EQ(decodeJpeg(db.readField(QStringLiteral("内容")).bytes).size(), QSize(337, 265));
  int alarmRows = 0;
  db.skip();
  while (db.seekTextFrom(QStringLiteral("指示"), QStringLiteral("1"))) {
    ++alarmRows;
    EXPECT_FALSE(decodeJpeg(db.readField(QStringLiteral("内容")).bytes).isNull());
    db.skip();
  }
  EXPECT_GT(alarmRows, 3);

  // The player showed the rows from the first on, in order, each titled by its date, the
  // pause hint and its duration; the first row's picture was on screen.
  ASSERT_GE(titles.size(), 6);
  for (int row = 1; row <= 6; ++row) {
    db.goTo(row);
    const QString expected = db.readField(QStringLiteral("日期")).text +
                             QStringLiteral("按空格暂停") +
                             db.readField(QStringLiteral("时长")).text;
    EXPECT_EQ(titles[row - 1], expected) << "row " << row;
  }
  EXPECT_TRUE(pictureShown[0]);
}

}  // namespace
}  // namespace movarix
