// The monitor's events and what the page asks of the window: every outlet (the tone, the
// user's command, the notification, the tray, the page) hears each alarm once through the one
// hub; recording and the camera are told when they change; the page's record button takes the
// window's own path and gets the window's words back without a modal box; the status the page
// reads follows the ticks.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <mutex>
#include <thread>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "app/page_events.h"
#include "support/form_controls.h"
#include "support/message_lines.h"

namespace movarix {
namespace {

constexpr std::int64_t kMB = 1024 * 1024;

// The page's side of the events: what a server would queue for its viewers.
class RecordedSink : public EventSink {
 public:
  void publishEvent(const QByteArray& name, const QByteArray& json) override {
    const std::lock_guard lock(mutex);
    events.push_back({name, json});
  }
  std::vector<PageEvent> named(const QByteArray& name) {
    const std::lock_guard lock(mutex);
    std::vector<PageEvent> out;
    for (const PageEvent& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::mutex mutex;
  std::vector<PageEvent> events;
};

QJsonObject objectOf(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

class MonitorEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.ctx->recording.setFreeSpaceFloor(&disk, 1024 * kMB);
    world.ctx->freeSpace = &disk;
    disk.bytes = 4096 * kMB;
    window = std::make_unique<MonitorWindow>(*world.ctx);
    pageKey = listenForPage(world.ctx->events, sink);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")
        ->setPeriod(0);  // the test alone decides when a tick happens
    ASSERT_TRUE(test::waitFor([&] { return world.ctx->recording.storeReady(); }));
  }
  void TearDown() override {
    world.ctx->events.forget(pageKey);
    if (window) window->close();
  }

  void show(QRgb colour) {
    QImage picture(336, 264, QImage::Format_RGB32);
    picture.fill(colour);
    world.cameras.setFixedFrame(picture);
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
  }
  void tick() {
    world.clock.advance(100);
    window->runDetectionTick();
  }
  // A still picture, ticked until the strength has settled at 0; what came before is
  // forgotten.
  void settle() {
    show(qRgb(0x40, 0x40, 0x40));
    for (int i = 0; i < 3; ++i) tick();
    ASSERT_EQ(window->status().strength, 0);
    // The notification of the settling alarms is shown, and has its minute: a new one may
    // come after it.
    ASSERT_TRUE(
        test::waitFor([&] { return world.notifier.count == world.ctx->alarmNotice.asked(); }));
    world.clock.advance(AlarmNotice::kGapMs);
    world.audio.played.clear();
    world.notifier.count = 0;
    const std::lock_guard lock(sink.mutex);
    sink.events.clear();
  }
  // Recording on or off as a page asks it.
  RecordOutcome ask(bool on) {
    std::optional<RecordOutcome> outcome;
    std::mutex m;
    // From a thread of its own, as the page's server would: the call returns at once and the
    // answer comes once the window's thread has run the request.
    std::thread server([&] {
      window->link().setRecording(on, [&](RecordOutcome o) {
        const std::lock_guard lock(m);
        outcome = std::move(o);
      });
    });
    server.join();
    EXPECT_TRUE(test::waitFor([&] {
      const std::lock_guard lock(m);
      return outcome.has_value();
    }));
    const std::lock_guard lock(m);
    return outcome.value_or(RecordOutcome{});
  }
  QString caption() const { return test::control<QPushButton>(*window, "录像_按钮")->text(); }

  test::AppWorld world;
  test::FakeFreeSpace disk;
  RecordedSink sink;
  int pageKey = 0;
  std::unique_ptr<MonitorWindow> window;
};

TEST_F(MonitorEventsTest, EveryOutletHearsAnAlarmOnce) {
  settle();
  QTemporaryDir pictures;
  world.ctx->alarmCommand.setPictureFolder(pictures.path());
  world.ctx->alarmCommand.setCommand({QStringLiteral("true")}, 0);
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  ASSERT_NE(window->status().strength, 0);
  // The command and the notification start from the event loop after the tick.
  ASSERT_TRUE(test::waitFor([&] { return world.notifier.count == 1; }));
  EXPECT_EQ(world.audio.played.size(), 1u);
  EXPECT_EQ(world.ctx->alarmCommand.startsAsked(), 1);
  EXPECT_TRUE(window->tray().toolTip().contains(QStringLiteral("最近报警")))
      << window->tray().toolTip().toStdString();
  const std::vector<PageEvent> alarms = sink.named("alarm");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_FALSE(alarms[0].json.contains('\n'));
  const QDateTime when = QDateTime::fromString(
      objectOf(alarms[0].json).value(QStringLiteral("time")).toString(), Qt::ISODate);
  EXPECT_TRUE(when.isValid() && when >= before) << alarms[0].json.toStdString();
  EXPECT_GE(window->status().lastAlarmMs, before.toMSecsSinceEpoch());
  ASSERT_TRUE(test::waitFor([&] { return !world.ctx->alarmCommand.busy(); }));
}

TEST_F(MonitorEventsTest, RecordingStartAndStopAndTheCameraLostAndBackAreTold) {
  test::control<QPushButton>(*window, "录像_按钮")->click();
  test::control<QPushButton>(*window, "录像_按钮")->click();
  std::vector<PageEvent> recording = sink.named("recording");
  ASSERT_EQ(recording.size(), 2u);
  EXPECT_TRUE(objectOf(recording[0].json).value(QStringLiteral("recording")).toBool());
  EXPECT_FALSE(objectOf(recording[1].json).value(QStringLiteral("recording")).toBool());

  world.cameras.setPresent(false);
  test::control<VideoDevice>(*window, "视频设备1")->refresh();
  ASSERT_TRUE(test::waitFor([&] { return window->status().state == MonitorStatus::State::Lost; }));
  std::vector<PageEvent> camera = sink.named("camera");
  ASSERT_EQ(camera.size(), 1u);
  const QJsonObject lost = objectOf(camera[0].json);
  EXPECT_EQ(lost.value(QStringLiteral("state")).toString(), QStringLiteral("lost"));
  // The words the preview shows.
  EXPECT_TRUE(lost.value(QStringLiteral("reason"))
                  .toString()
                  .startsWith(QString::fromUtf8(VideoDevice::kLostText)));
  EXPECT_EQ(window->status().reason,
            test::control<VideoDevice>(*window, "视频设备1")->noticeText());

  world.cameras.setPresent(true);
  ASSERT_TRUE(test::waitFor([&] {
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
    return test::control<VideoDevice>(*window, "视频设备1")->isLive();
  }));
  camera = sink.named("camera");
  ASSERT_EQ(camera.size(), 2u);
  EXPECT_EQ(objectOf(camera[1].json).value(QStringLiteral("state")).toString(),
            QStringLiteral("back"));
  EXPECT_EQ(window->status().state, MonitorStatus::State::Watching);
  EXPECT_TRUE(window->status().reason.isEmpty());
}

TEST_F(MonitorEventsTest, ThePagesRecordButtonTakesTheButtonsPathWithoutAModalBox) {
  // Short of room: the free-space guard refuses, in its own words, and no box waits for a
  // click before the answer goes.
  disk.bytes = 900 * kMB;
  RecordOutcome outcome = ask(true);
  EXPECT_FALSE(outcome.recording);
  EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("磁盘空间不足,无法录像!")))
      << outcome.message.toStdString();
  EXPECT_TRUE(world.dialogs.boxes.empty());
  ASSERT_EQ(world.dialogs.notices.size(), 1u);
  EXPECT_EQ(world.dialogs.notices[0].text, outcome.message);
  EXPECT_EQ(test::control<QPushButton>(*window, "录像_按钮")->text(), QStringLiteral("开始录像"));

  // Room again: the limit box applies, as for a click.
  disk.bytes = 4096 * kMB;
  test::control<QLineEdit>(*window, "录像时间_编辑框")->setText(QStringLiteral("2"));
  outcome = ask(true);
  EXPECT_TRUE(outcome.recording);
  EXPECT_TRUE(outcome.message.isEmpty());
  EXPECT_EQ(test::control<QPushButton>(*window, "录像_按钮")->text(), QStringLiteral("停止录像"));
  EXPECT_EQ(world.ctx->recording.recordLimitSeconds(), 120);
  tick();
  tick();
  const MonitorStatus recording = window->link().status();
  EXPECT_EQ(recording.state, MonitorStatus::State::Recording);
  EXPECT_EQ(recording.recordingRows, 3);  // the first frame and a row a tick
  EXPECT_NEAR(recording.recordingSeconds, 0.2, 1e-9);
  ASSERT_EQ(sink.named("recording").size(), 1u);

  outcome = ask(false);
  EXPECT_FALSE(outcome.recording);
  EXPECT_EQ(window->link().status().state, MonitorStatus::State::Watching);
  EXPECT_TRUE(world.dialogs.boxes.empty());
}

// Each request says the state it wants: a second page that still shows the state before the
// first page's request, the tray or the button asking for what already is, change nothing.
TEST_F(MonitorEventsTest, ThePageAsksForRecordingOnOrOffAndASecondTabUndoesNothing) {
  const QString start = QString::fromUtf8(RecordingControl::kStartCaption);
  const QString stop = QString::fromUtf8(RecordingControl::kStopCaption);
  // The caption stays 停止录像 while recording: the seconds never replace it here.
  const QSignalBlocker seconds(test::control<FormTimer>(*window, "录像时间计时_时钟"));
  const struct {
    const char* what;
    bool recordingBefore;
    std::int64_t freeMB;  // the floor is 1024 MB
    bool ask;             // the first tab's request: on or off
    bool secondTab;       // a second tab, showing the state before, sends the same request
    bool recordingAfter;
    int changes;          // recording started or stopped, as the page's events tell it
    const char* refusal;  // the window's message to each request; null: none
  } cases[] = {
      {"off, on", false, 4096, true, false, true, 1, nullptr},
      {"off, on, a second tab on", false, 4096, true, true, true, 1, nullptr},
      {"on, off", true, 4096, false, false, false, 1, nullptr},
      {"on, off, a second tab off", true, 4096, false, true, false, 1, nullptr},
      {"on (started elsewhere), on", true, 4096, true, false, true, 0, nullptr},
      {"on, on, a second tab on", true, 4096, true, true, true, 0, nullptr},
      {"off (stopped elsewhere), off", false, 4096, false, false, false, 0, nullptr},
      {"off, off, a second tab off", false, 4096, false, true, false, 0, nullptr},
      {"off, on without room", false, 900, true, false, false, 0, "磁盘空间不足,无法录像!"},
      {"off, on without room, a second tab on", false, 900, true, true, false, 0,
       "磁盘空间不足,无法录像!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    disk.bytes = 4096 * kMB;
    window->setRecording(c.recordingBefore);
    ASSERT_EQ(window->recordingOn(), c.recordingBefore);
    disk.bytes = c.freeMB * kMB;
    {
      const std::lock_guard lock(sink.mutex);
      sink.events.clear();
    }
    world.dialogs.notices.clear();

    const auto expectOutcome = [&](const RecordOutcome& outcome) {
      EXPECT_EQ(outcome.recording, c.recordingAfter);
      if (c.refusal) {
        EXPECT_TRUE(outcome.message.startsWith(QString::fromUtf8(c.refusal)))
            << outcome.message.toStdString();
      } else {
        EXPECT_TRUE(outcome.message.isEmpty()) << outcome.message.toStdString();
      }
    };
    expectOutcome(ask(c.ask));
    if (c.secondTab) expectOutcome(ask(c.ask));
    const std::size_t requests = c.secondTab ? 2 : 1;
    EXPECT_EQ(window->recordingOn(), c.recordingAfter);
    EXPECT_EQ(caption(), c.recordingAfter ? stop : start);
    EXPECT_EQ(window->tray().recordAction()->text(), c.recordingAfter ? stop : start);
    EXPECT_EQ(int(sink.named("recording").size()), c.changes);
    // A message is a box that does not wait, one for each request it answers; never a modal
    // one.
    EXPECT_EQ(world.dialogs.notices.size(), c.refusal ? requests : 0u);
    EXPECT_TRUE(world.dialogs.boxes.empty());
  }
  disk.bytes = 4096 * kMB;
  window->setRecording(false);
}

TEST_F(MonitorEventsTest, TheStatusFollowsTheTicksAndLooksAtTheDiskOnceASecond) {
  settle();
  const int looks = disk.looks;
  disk.bytes = 3000 * kMB;
  for (int i = 0; i < 9; ++i) tick();  // 0.9 s
  EXPECT_LE(disk.looks, looks + 1);
  world.clock.advance(1000);
  tick();
  EXPECT_EQ(window->link().status().freeBytes, 3000 * kMB);
  EXPECT_EQ(QDir(disk.lastFolder),
            QDir(QFileInfo(world.ctx->recording.databasePath()).absolutePath()));
  EXPECT_EQ(window->link().status().state, MonitorStatus::State::Watching);
  EXPECT_EQ(window->link().status().strength, 0);
  show(qRgb(0xC0, 0xC0, 0xC0));
  tick();
  EXPECT_EQ(window->link().status().strength, window->status().strength);
  EXPECT_NE(window->link().status().strength, 0);
  EXPECT_EQ(window->link().databasePath(), world.ctx->recording.databasePath());
}

}  // namespace
}  // namespace movarix
