// Scripted scenes through both detectors, frame by frame: a camera of 320 x 240 at 10, 15 or
// 30 frames a second, shown in the 336 x 264 camera control, looked at ten times a second by
// ticks that come up to 45 ms early or late (a loaded machine), so that some ticks see no new
// frame and others skip two. Each row says what the detector must make of the scene.

#include <gtest/gtest.h>

#include <QSize>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture/detection.h"
#include "support/scene_catalogue.h"
#include "support/scene_generator.h"

namespace movarix {
namespace {

using test::bush;
using test::cat;
using test::foliage;
using test::lit;
using test::person;
using test::room;
using test::Scene;
using test::SceneGenerator;
using test::SceneLight;
using test::SceneMover;
using test::SceneTamper;
using test::tampered;
using test::with;

constexpr double kTick = 0.1;         // seconds between ticks
constexpr double kWarmUp = 2.0;       // both detectors settle first (classic starts from black)
constexpr double kCatchWithin = 0.5;  // a mover alarms this soon after it shows
constexpr double kAlarmGap = 2.0;     // ... and again at least this often while it moves
constexpr double kEpisodeGap = 1.0;   // alarms closer than this are one episode
const QSize kControl = test::kControlSize;

// The detection ticks of a scene: tick k looks at time k * kTick, give or take the jitter.
struct Ticks {
  std::vector<bool> alarm;  // per tick
  double at(std::size_t k) const { return static_cast<double>(k) * kTick; }
};

Ticks runScene(const SceneGenerator& scene, DetectorKind kind, double fps, double seconds) {
  DetectionState state;
  state.detector = kind;
  state.sampleStepX = state.sampleStepY = 2;
  state.prevFrame.createBlank(kControl.width(), kControl.height(), 24);
  DetectorFrame frame;
  std::mt19937 rng(scene.scene().seed + 17);
  std::uniform_real_distribution<double> jitter(-0.045, 0.045);
  Ticks run;
  std::int64_t shownIndex = -1;
  QImage video;
  for (std::int64_t k = 0; static_cast<double>(k) * kTick < seconds; ++k) {
    const double t = std::max(0.0, static_cast<double>(k) * kTick + jitter(rng));
    const auto index = static_cast<std::int64_t>(std::floor(t * fps));
    if (index != shownIndex) {
      video = scene.frame(index, fps);
      shownIndex = index;
    }
    test::captureInControl(video, frame);
    run.alarm.push_back(
        runDetector(frame, static_cast<std::uint64_t>(index), kControl, 50, 300, state).alarm);
  }
  return run;
}

// What a row expects of the detector.
enum class Verdict {
  Quiet,         // no alarm after the warm-up
  Caught,        // every mover: an alarm within kCatchWithin of showing, then at least every
                 // kAlarmGap while it moves; no alarm before the first shows
  Missed,        // the movers are in the picture and no alarm comes after the warm-up
  OneEpisode,    // at most one episode of alarms, and none from settleAt on
  StopsAndGoes,  // Caught, quiet from settleAt until the mover goes again, caught again then
  Tampered,      // no alarm before the camera is tampered with, an alarm within kCatchWithin
                 // of it, one episode, and quiet from settleAt on (the picture is learnt)
  EverySecond,   // quiet from settleAt until the mover shows, an alarm within kCatchWithin
                 // of it, and one in every second it moves in the picture
};

struct Row {
  const char* name;
  Scene scene;
  double seconds;
  double fps;
  DetectorKind detector;
  Verdict verdict;
  double settleAt = 0;  // OneEpisode, StopsAndGoes
};

// Figures of a run, for the messages and the table the test prints.
struct Figures {
  double firstAlarm = -1;  // seconds after the first mover shows; -1: none
  int episodes = 0;
  double falsePerMinute = 0;  // episodes that start while nothing moves, per minute
  double longestGap = 0;      // longest stretch without alarm while a mover moves in picture
};

// A mover moves in the picture, or the camera has just been tampered with (its alarm is due).
bool anyMoving(const SceneGenerator& g, double t) {
  if (t >= g.tamperedAt() && t <= g.tamperedAt() + kCatchWithin) return true;
  for (const SceneMover& m : g.scene().movers) {
    if (g.moving(m, t)) return true;
  }
  return false;
}

// When the first mover shows, or the camera is tampered with; infinity if never.
double firstEvent(const SceneGenerator& g, double seconds) {
  double at = g.tamperedAt();
  for (const SceneMover& m : g.scene().movers) at = std::min(at, g.entersAt(m, seconds));
  return at;
}

Figures figuresOf(const SceneGenerator& g, const Ticks& run, double seconds) {
  Figures f;
  const double enters = firstEvent(g, seconds);
  double lastAlarm = -1;
  double gapFrom = -1;
  for (std::size_t k = 0; k < run.alarm.size(); ++k) {
    const double t = run.at(k);
    if (t < kWarmUp) continue;
    const bool moving = anyMoving(g, t);
    if (moving && gapFrom < 0) gapFrom = t;
    if (!moving) gapFrom = -1;
    if (moving && t - gapFrom > f.longestGap) f.longestGap = t - gapFrom;
    if (!run.alarm[k]) continue;
    if (f.firstAlarm < 0 && t >= enters) f.firstAlarm = t - enters;
    if (lastAlarm < 0 || t - lastAlarm > kEpisodeGap) {
      ++f.episodes;
      if (!moving) f.falsePerMinute += 1;
    }
    lastAlarm = t;
    if (moving) gapFrom = t;
  }
  f.falsePerMinute *= 60.0 / (seconds - kWarmUp);
  return f;
}

// Alarm ticks within [from, to).
int alarmsBetween(const Ticks& run, double from, double to) {
  int n = 0;
  for (std::size_t k = 0; k < run.alarm.size(); ++k) {
    if (run.at(k) >= from && run.at(k) < to && run.alarm[k]) ++n;
  }
  return n;
}

// The first alarm at or after `from`; -1 when none.
double firstAlarmFrom(const Ticks& run, double from) {
  for (std::size_t k = 0; k < run.alarm.size(); ++k) {
    if (run.at(k) >= from - 1e-9 && run.alarm[k]) return run.at(k);
  }
  return -1;
}

// Each mover in turn: alarms within kCatchWithin of showing and while it moves in the picture.
void expectCaught(const SceneGenerator& g, const Ticks& run, double seconds, const Figures& f) {
  const double enters = firstEvent(g, seconds);
  ASSERT_LT(enters, seconds);
  EXPECT_EQ(alarmsBetween(run, kWarmUp, enters), 0) << "alarm before anything showed";
  const double first = firstAlarmFrom(run, enters);
  EXPECT_GE(first, 0) << "never alarmed";
  EXPECT_LE(first - enters, kCatchWithin + 1e-9) << "first alarm after " << first - enters << " s";
  EXPECT_LE(f.longestGap, kAlarmGap + 1e-9) << "no alarm for " << f.longestGap << " s of motion";
}

Scene stopsAndGoes() {
  SceneMover m = person(50);
  m.stopAt = 6.0;     // stands at x = 126 ...
  m.resumeAt = 46.0;  // ... for 40 s
  return with(room(), m);
}

constexpr auto kClassic = DetectorKind::Classic;
constexpr auto kSteady = DetectorKind::Steady;

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> r;
    for (const double fps : {10.0, 15.0, 30.0}) {
      r.push_back({"still room", room(), 40, fps, kSteady, Verdict::Quiet});
      r.push_back({"dim room", room(6.0, 0.35), 40, fps, kSteady, Verdict::Quiet});
      for (const double speed : {10.0, 100.0, 300.0}) {
        r.push_back({"person", with(room(), person(speed)), 3 + 340 / speed + 1, fps, kSteady,
                     Verdict::Caught});
      }
      r.push_back({"small mover", with(room(), cat(40)), 12, fps, kSteady, Verdict::Caught});
    }
    r.push_back(
        {"light +30% over 60 s", lit(room(), {5, 1.3, 60}), 70, 15, kSteady, Verdict::Quiet});
    r.push_back(
        {"light -30% over 60 s", lit(room(), {5, 0.7, 60}), 70, 15, kSteady, Verdict::Quiet});
    r.push_back({"exposure step +15%", lit(room(), {5, 1.15, 0}), 30, 30, kSteady,
                 Verdict::OneEpisode, 10});
    r.push_back({"exposure step -15%", lit(room(), {5, 0.85, 0}), 30, 30, kSteady,
                 Verdict::OneEpisode, 10});
    r.push_back({"light switched on (x1.6)", lit(room(), {5, 1.6, 0}), 40, 10, kSteady,
                 Verdict::OneEpisode, 25});
    r.push_back({"light switched off (x0.4)", lit(room(), {5, 0.4, 0}), 40, 10, kSteady,
                 Verdict::OneEpisode, 25});
    r.push_back(
        {"stops for 40 s, goes again", stopsAndGoes(), 52, 15, kSteady, Verdict::StopsAndGoes, 36});
    r.push_back({"person in dim room", with(room(6.0, 0.35), person(100)), 8, 15, kSteady,
                 Verdict::Caught});
    // The light changes while someone is in the picture: the change is divided out, and the
    // person is still seen.
    SceneMover grey = person(60);
    grey.level = 95;
    r.push_back({"person as exposure steps", lit(with(room(), grey), {3.4, 1.15, 0}), 9, 15,
                 kSteady, Verdict::Caught});
    r.push_back({"person as exposure drops", lit(with(room(), grey), {3.4, 0.85, 0}), 9, 15,
                 kSteady, Verdict::Caught});
    // The camera covered, dazzled or turned, for good: an alarm, which ends once the picture
    // that stays has become the room (100 new frames: 10 s, more when ticks fall between
    // frames). A camera turned in the dim room is not seen: its noise hides the room's detail.
    for (const double fps : {10.0, 30.0}) {
      r.push_back({"covered", tampered(room(), SceneTamper::Kind::Covered, 5), 30, fps, kSteady,
                   Verdict::Tampered, 20});
      r.push_back({"dazzled", tampered(room(), SceneTamper::Kind::Dazzled, 5), 30, fps, kSteady,
                   Verdict::Tampered, 20});
      r.push_back({"turned", tampered(room(), SceneTamper::Kind::Turned, 5), 30, fps, kSteady,
                   Verdict::Tampered, 20});
    }
    r.push_back({"covered in dim room", tampered(room(6.0, 0.35), SceneTamper::Kind::Covered, 5),
                 30, 10, kSteady, Verdict::Tampered, 20});
    // Leaves stirring over most of the picture, or a bush in a corner, are learnt as the room
    // within 10 s; someone walking in front of the foliage is still seen every second.
    for (const double fps : {7.0, 15.0}) {
      r.push_back({"foliage", foliage(0.75), 60, fps, kSteady, Verdict::OneEpisode, 10});
    }
    r.push_back({"bush", bush(), 40, 10, kSteady, Verdict::OneEpisode, 10});
    for (const double fps : {10.0, 30.0}) {
      r.push_back({"person before foliage", with(foliage(0.75), person(40, 12)), 25, fps, kSteady,
                   Verdict::EverySecond, 10});
    }

    // The classic detector on the same scenes, as it is: what steady is for.
    r.push_back({"still room", room(), 40, 10, kClassic, Verdict::Quiet});
    r.push_back({"dim room", room(6.0, 0.35), 40, 10, kClassic, Verdict::Quiet});
    r.push_back(
        {"light +30% over 60 s", lit(room(), {5, 1.3, 60}), 70, 15, kClassic, Verdict::Quiet});
    r.push_back(
        {"exposure step +15%", lit(room(), {5, 1.15, 0}), 30, 30, kClassic, Verdict::Quiet});
    r.push_back({"person", with(room(), person(10)), 38, 10, kClassic, Verdict::Missed});
    // A quick mover changes the count from tick to tick, and classic sees it.
    r.push_back({"person", with(room(), person(100)), 7.4, 10, kClassic, Verdict::Caught});
    r.push_back({"person", with(room(), person(300)), 5.2, 10, kClassic, Verdict::Caught});
    r.push_back({"small mover", with(room(), cat(40)), 12, 10, kClassic, Verdict::Missed});
    return r;
  }();
  return table;
}

class SceneDetectionTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SceneDetectionTest, VerdictHolds) {
  const Row& row = rows()[GetParam()];
  const SceneGenerator scene(row.scene);
  const Ticks run = runScene(scene, row.detector, row.fps, row.seconds);
  const Figures f = figuresOf(scene, run, row.seconds);
  std::printf(
      "| %-26s | %-7s | %2.0f fps | first alarm %s | episodes %d | false/min %.1f | "
      "longest gap in motion %.1f s |\n",
      row.name, detectorName(row.detector), row.fps,
      f.firstAlarm < 0 ? "none      "
                       : (std::to_string(std::lround(f.firstAlarm / kTick)) + " ticks").c_str(),
      f.episodes, f.falsePerMinute, f.longestGap);
  switch (row.verdict) {
    case Verdict::Quiet:
      EXPECT_EQ(alarmsBetween(run, kWarmUp, row.seconds), 0);
      break;
    case Verdict::Caught:
      expectCaught(scene, run, row.seconds, f);
      break;
    case Verdict::Missed:
      EXPECT_EQ(alarmsBetween(run, kWarmUp, row.seconds), 0);
      break;
    case Verdict::OneEpisode:
      EXPECT_LE(f.episodes, 1);
      EXPECT_EQ(alarmsBetween(run, row.settleAt, row.seconds), 0);
      break;
    case Verdict::Tampered: {
      const double at = scene.tamperedAt();
      EXPECT_EQ(alarmsBetween(run, kWarmUp, at), 0) << "alarm before the camera was touched";
      const double first = firstAlarmFrom(run, at);
      EXPECT_GE(first, 0) << "never alarmed";
      EXPECT_LE(first - at, kCatchWithin + 1e-9) << "first alarm after " << first - at << " s";
      EXPECT_EQ(f.episodes, 1);
      EXPECT_EQ(alarmsBetween(run, row.settleAt, row.seconds), 0) << "no end to the alarm";
      double last = -1;
      for (std::size_t k = 0; k < run.alarm.size(); ++k) {
        if (run.alarm[k]) last = run.at(k);
      }
      std::printf("|   tampered at %.1f s, alarmed %.1f s later, last alarm at %.1f s |\n", at,
                  first - at, last);
      break;
    }
    case Verdict::EverySecond: {
      const double enters = firstEvent(scene, row.seconds);
      EXPECT_EQ(alarmsBetween(run, row.settleAt, enters), 0) << "alarm before anything showed";
      const double first = firstAlarmFrom(run, enters);
      EXPECT_GE(first, 0) << "never alarmed";
      EXPECT_LE(first - enters, kCatchWithin + 1e-9) << "first alarm after " << first - enters;
      for (double from = enters; anyMoving(scene, from + 1); from += 1) {
        EXPECT_GT(alarmsBetween(run, from, from + 1), 0) << "no alarm from " << from << " s on";
      }
      break;
    }
    case Verdict::StopsAndGoes: {
      const SceneMover& m = row.scene.movers.front();
      expectCaught(scene, run, m.stopAt, figuresOf(scene, run, m.stopAt));
      const double again = firstAlarmFrom(run, m.resumeAt);
      EXPECT_EQ(alarmsBetween(run, row.settleAt, m.resumeAt), 0) << "still alarming when still";
      double lastWhileStill = -1;
      for (std::size_t k = 0; k < run.alarm.size(); ++k) {
        if (run.alarm[k] && run.at(k) < m.resumeAt) lastWhileStill = run.at(k);
      }
      std::printf(
          "|   stood still at %.1f s, last alarm at %.1f s, went again at %.1f s, alarmed "
          "%.1f s later |\n",
          m.stopAt, lastWhileStill, m.resumeAt, again - m.resumeAt);
      EXPECT_GE(again, 0) << "not caught when it went again";
      EXPECT_LE(again - m.resumeAt, kCatchWithin + 1e-9);
      break;
    }
  }
}

std::string rowName(const ::testing::TestParamInfo<std::size_t>& info) {
  const Row& row = rows()[info.param];
  std::string name = std::string(detectorName(row.detector)) + "_" + row.name + "_" +
                     std::to_string(static_cast<int>(row.fps)) + "fps";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneDetectionTest,
                         ::testing::Range<std::size_t>(0, rows().size()), rowName);

}  // namespace
}  // namespace movarix
