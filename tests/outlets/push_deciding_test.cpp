// The deciding half of the pushes, on a clock of the test's own and with no network: the queue's
// retries, back-off, Retry-After, refusals told once, the bound on waiting messages; the
// notifier's episodes, follow-ups, the camera's loss, tampering, recording stopped, arming.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "outlets/arming.h"
#include "outlets/push_delivery.h"
#include "outlets/push_notifier.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// Builds a message that carries only a serial, so the queue tests can tell messages apart by their
// order alone.
PushMessage numbered(std::uint64_t serial) {
  PushMessage m;
  m.serial = serial;
  return m;
}

// The waits between attempts of one message that keeps failing with a network error: 2 s
// doubling to 10 minutes, and given up once the next try would fall beyond the hour.
TEST(DeliveryQueue, BacksOffFromTwoSecondsToTenMinutesAndGivesUpAfterAnHour) {
  DeliveryQueue q;
  q.push(numbered(1));
  std::int64_t now = 0;
  std::vector<std::int64_t> waits;
  QString told;
  // Each pass takes the message, fails it with a network error at the same instant, and then
  // checks that it is not yet due. The wait reported through the out-parameter is recorded, and
  // the clock jumps by exactly that wait so the next take finds the message due. Forty passes only
  // bound the loop.
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::int64_t wait = 0;
    ASSERT_TRUE(q.take(now, &wait).has_value());
    told = q.finished(SendResult::retry(QStringLiteral("time-out")), now);
    // An empty queue after finished means the message was given up. The text from that last call
    // is kept for the check at the end.
    if (q.size() == 0) break;
    ASSERT_FALSE(q.take(now, &wait).has_value()) << "due only after its back-off";
    waits.push_back(wait);
    now += wait;
  }
  // Nine doublings from 2,000 ms reach 512,000 ms, with 1,022,000 ms waited by then. The next
  // doubling, 1,024,000 ms, is held at the 600,000 ms cap.
  const std::vector<std::int64_t> first{2'000,   4'000,   8'000,   16'000,  32'000, 64'000,
                                        128'000, 256'000, 512'000, 600'000, 600'000};
  ASSERT_GE(waits.size(), first.size());
  EXPECT_EQ(std::vector<std::int64_t>(waits.begin(), waits.begin() + first.size()), first);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.givenUp(), 1);
  // The waits together never go past one hour of 3,600,000 ms.
  EXPECT_LE(now, 3'600'000);
  EXPECT_TRUE(told.contains(QStringLiteral("given up"))) << told.toStdString();
}

TEST(DeliveryQueue, HonoursRetryAfterAndKeepsOrder) {
  DeliveryQueue q;
  q.push(numbered(1));
  q.push(numbered(2));
  std::int64_t wait = 0;
  ASSERT_EQ(q.take(0, &wait)->serial, 1u);
  // While message 1 is under way, take returns nothing, even though message 2 is waiting.
  ASSERT_FALSE(q.take(0, &wait).has_value()) << "one attempt at a time";
  // A Retry-After of 7,000 ms given at time 100 makes the message due at 7,100, so asking at 7,099
  // reports a wait of 1 ms.
  q.finished(SendResult::retry(QStringLiteral("too many requests (HTTP 429)"), 7'000), 100);
  EXPECT_FALSE(q.take(7'099, &wait).has_value());
  EXPECT_EQ(wait, 1);
  ASSERT_EQ(q.take(7'100)->serial, 1u) << "the first message is retried before the second";
  // A delivered message gives empty text: there is nothing to tell.
  EXPECT_TRUE(q.finished(SendResult::delivered(), 7'200).isEmpty());
  ASSERT_EQ(q.take(7'200)->serial, 2u) << "the next goes at once";
  // A Retry-After beyond ten minutes waits ten minutes.
  q.finished(SendResult::retry(QStringLiteral("x"), 86'400'000), 7'300);
  // This take finds nothing due; it is called only to read the wait, which measured at 7,300 is
  // the whole cap.
  q.take(7'300, &wait);
  EXPECT_EQ(wait, 600'000);
}

TEST(DeliveryQueue, RefusalIsToldOnceAndNotRetried) {
  DeliveryQueue q;
  for (std::uint64_t i = 1; i <= 3; ++i) q.push(numbered(i));
  QStringList told;
  // All three messages meet the same refusal. Only the first finished call returns its reason; the
  // next two return empty text, so the refusal is told once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q.take(0).has_value());
    told << q.finished(SendResult::refused(QStringLiteral("refused (HTTP 401)")), 0);
  }
  EXPECT_EQ(told, (QStringList{QStringLiteral("refused (HTTP 401)"), QString(), QString()}));
  EXPECT_EQ(q.size(), 0u);
  // Refused messages are counted as given up and are never put back for a retry.
  EXPECT_EQ(q.givenUp(), 3);
}

// 64 messages wait at most; the oldest waiting goes, never the one being tried.
TEST(DeliveryQueue, AFullQueueDropsTheOldestWaiting) {
  DeliveryQueue q;
  int dropped = 0;
  // push returns how many messages it pushed out; filling to 64 drops none.
  for (std::uint64_t i = 1; i <= 64; ++i) dropped += q.push(numbered(i));
  EXPECT_EQ(dropped, 0);
  ASSERT_EQ(q.take(0)->serial, 1u);
  // The size counts the message under way, so after taking 1 there are 63 waiting. Each push of 65
  // to 1,000 then drops one, 936 in all, leaving 938 to 1,000 waiting.
  for (std::uint64_t i = 65; i <= 1'000; ++i) dropped += q.push(numbered(i));
  EXPECT_EQ(dropped, 936);
  EXPECT_EQ(q.dropped(), 936);
  EXPECT_EQ(q.size(), 64u);
  // Finishing message 1 lets the oldest survivor, 938, go next.
  q.finished(SendResult::delivered(), 0);
  EXPECT_EQ(q.take(0)->serial, 938u) << "1 was under way; 2 .. 937 were pushed out";
}

class NotifierTest : public ::testing::Test {
 protected:
  // The fake clock starts at 1,000,000 ms; the table test below resets it to the same value for
  // each row.
  NotifierTest() { clock.set(1'000'000); }
  PushNotifier make(NotifyRules rules = {}) {
    // The send callback appends each message to sent, so the tests read what would have been
    // pushed.
    return PushNotifier(clock, arming, rules, [this](const PushMessage& m) { sent.push_back(m); });
  }
  // A uniform 64 x 48 frame; the first message's picture is later compared against a fresh copy of
  // it.
  static QImage frame() {
    QImage i(64, 48, QImage::Format_RGB32);
    i.fill(qRgb(10, 200, 30));
    return i;
  }
  // Builds event times as a fixed moment plus the given seconds; the first message's text must
  // contain that moment formatted.
  QDateTime at(int seconds) const {
    return QDateTime(QDate(2026, 12, 14), QTime(14, 0)).addSecs(seconds);
  }
  std::vector<PushMessage::Kind> kinds() const {
    std::vector<PushMessage::Kind> k;
    for (const PushMessage& m : sent) k.push_back(m.kind);
    return k;
  }
  test::FakeClock clock;
  Arming arming;
  std::vector<PushMessage> sent;
};

// Alarms at scripted times: one message an episode (gap 60 s), the follow-up when asked.
TEST_F(NotifierTest, OneMessageAnEpisodeAndItsEndWhenAsked) {
  struct Row {
    const char* name;
    bool episodeEnd;
    std::vector<int> alarmsAt;  // seconds
    std::vector<PushMessage::Kind> expected;
  };
  using K = PushMessage::Kind;
  // Alarms less than 60 s apart join one episode. In "two visits", 5 and 65 are 60 s apart, which
  // starts a new episode. With episodeEnd set, each episode is followed by its EpisodeEnd.
  const std::vector<Row> rows = {
      {"one alarm", false, {0}, {K::Episode}},
      {"a visit of alarms 10 s apart", false, {0, 10, 20, 30, 40, 50, 60, 70}, {K::Episode}},
      {"two visits a minute apart", false, {0, 5, 65, 70}, {K::Episode, K::Episode}},
      {"59 s apart is one", false, {0, 59}, {K::Episode}},
      {"with the follow-up",
       true,
       {0, 5, 65, 66},
       {K::Episode, K::EpisodeEnd, K::Episode, K::EpisodeEnd}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sent.clear();
    clock.set(1'000'000);
    NotifyRules rules;
    rules.episodeEnd = row.episodeEnd;
    rules.webUrl = QStringLiteral("https://cam.example/");
    PushNotifier n = make(rules);
    // Runs 201 simulated seconds: alarms are heard at their second, then poll runs and the clock
    // moves 1,000 ms. This lets poll close episodes that have gone quiet.
    for (int second = 0; second <= 200; ++second) {
      for (int a : row.alarmsAt) {
        if (a == second) n.heard(MonitorEvent::alarm(frame(), at(second)));
      }
      n.poll();
      clock.advance(1'000);
    }
    EXPECT_EQ(kinds(), row.expected);
  }
  // The first message's words, picture and link; the follow-up's length and count.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].title, QStringLiteral("运动报警"));
  EXPECT_TRUE(sent[0].text.contains(QStringLiteral("2026-12-14 14:00:00")));
  // The link is the configured web address with "alarms" appended.
  EXPECT_EQ(sent[0].link, QStringLiteral("https://cam.example/alarms"));
  ASSERT_TRUE(sent[0].picture);
  EXPECT_EQ(sent[0].picture->frame(), frame());
  // The follow-up for alarms at 0 and 5 reports a length of five seconds and two alarms.
  EXPECT_TRUE(sent[1].text.contains(QStringLiteral("持续 0 分 5 秒，报警 2 次")))
      << sent[1].text.toStdString();
}

TEST_F(NotifierTest, TheLabelGoesInTheTitle) {
  PushNotifier n = make();
  n.heard(MonitorEvent::alarm(frame(), at(0), QStringLiteral("有人")));
  ASSERT_EQ(sent.size(), 1u);
  // The label is joined to the alarm title after a separator and is also kept in its own field.
  EXPECT_EQ(sent[0].title, QStringLiteral("运动报警 · 有人"));
  EXPECT_EQ(sent[0].label, QStringLiteral("有人"));
}

TEST_F(NotifierTest, DisarmedNothingIsPushed) {
  PushNotifier n = make();
  // Once disarmed, neither alarms nor a recording stop with a reason are pushed.
  arming.setArmed(false, ArmSource::Tray);
  n.heard(MonitorEvent::alarm(frame(), at(0)));
  n.heard(MonitorEvent::recordingChanged(false, QStringLiteral("磁盘空间不足")));
  EXPECT_TRUE(sent.empty());
  // Arming again from another source resumes pushing with the next alarm heard.
  arming.setArmed(true, ArmSource::Page);
  clock.advance(1'000);
  n.heard(MonitorEvent::alarm(frame(), at(1)));
  EXPECT_EQ(kinds(), std::vector{PushMessage::Kind::Episode}) << "armed, the next alarm is told";
}

// The camera: lost for 30 s is told once, and its return; a shorter loss says nothing.
TEST_F(NotifierTest, TheCameraLostLongerThanHalfAMinuteAndBack) {
  PushNotifier n = make();
  n.heard(MonitorEvent::camera(true, QStringLiteral("摄像头已断开")));
  // A loss of 29,999 ms followed by the camera's return sends nothing, neither the loss nor the
  // return.
  clock.advance(29'999);
  n.poll();
  n.heard(MonitorEvent::camera(false, {}));
  EXPECT_TRUE(sent.empty());
  n.heard(MonitorEvent::camera(true, QStringLiteral("摄像头已断开")));
  // Forty seconds of polls pass the 30 s mark. The loss is sent once from a poll, and the return
  // that follows sends CameraBack.
  for (int i = 0; i < 40; ++i) {
    clock.advance(1'000);
    n.poll();
  }
  n.heard(MonitorEvent::camera(false, {}));
  EXPECT_EQ(kinds(), (std::vector{PushMessage::Kind::CameraLost, PushMessage::Kind::CameraBack}));
}

TEST_F(NotifierTest, TamperAndRecordingStoppedByTheGuardAreToldOnce) {
  PushNotifier n = make();
  n.heard(MonitorEvent::tamper(frame(), at(0), QStringLiteral("镜头被遮挡")));
  // A second tamper one second later is not told again.
  n.heard(MonitorEvent::tamper(frame(), at(1), QStringLiteral("镜头被遮挡")));
  // A stop with an empty reason sends nothing; the stop with a reason is told.
  n.heard(MonitorEvent::recordingChanged(false, QString()));  // the user's own stop
  n.heard(MonitorEvent::recordingChanged(false, QStringLiteral("磁盘空间不足，录像已停止")));
  EXPECT_EQ(kinds(), (std::vector{PushMessage::Kind::Tamper, PushMessage::Kind::RecordingStopped}));
}

TEST(Arming, SurvivesARestartAndTellsItsListeners) {
  // The temporary directory holds the setting's file and removes it when the test ends.
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("armed.ini"));
  {
    // The inner scope destroys this Arming before the same file is opened again, so the next one
    // reads only what was stored.
    Arming a(file);
    EXPECT_TRUE(a.armed()) << "armed until told otherwise";
    std::vector<std::pair<bool, ArmSource>> heard;
    // The listener receives the new state together with the source that set it.
    a.listen([&](bool on, ArmSource s) { heard.emplace_back(on, s); });
    a.setArmed(false, ArmSource::CommandLine);
    EXPECT_EQ(heard, (std::vector<std::pair<bool, ArmSource>>{{false, ArmSource::CommandLine}}));
  }
  Arming again(file);
  EXPECT_FALSE(again.armed());
  again.setArmed(true, ArmSource::Schedule);
  // A fresh Arming read from the file sees the setting stored by Schedule.
  EXPECT_TRUE(Arming(file).armed());
}

}  // namespace
}  // namespace movarix
