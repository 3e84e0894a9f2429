// The steady detector's step on its own, and the mask with both detectors.

#include "capture/steady_detection.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>

#include "capture/detection.h"
#include "support/scene_generator.h"

namespace movarix {
namespace {

using test::Scene;
using test::SceneGenerator;
using test::SceneMover;
using T = SteadyTuning;

constexpr double kFps = 10;  // one new frame per tick

// The detector state as the monitor window starts it, with the default sliders.
struct Detector {
  explicit Detector(DetectorKind kind) {
    state.detector = kind;
    state.sampleStepX = state.sampleStepY = 2;
    state.prevFrame.createBlank(test::kControlSize.width(), test::kControlSize.height(), 24);
  }
  // A new frame of the source.
  DetectionStep step(const QImage& video) {
    ++frameNumber;
    return again(video);
  }
  // The tick sees the source's latest frame again: it sent nothing new meanwhile.
  DetectionStep again(const QImage& video) {
    test::captureInControl(video, frame);
    return runDetector(frame, frameNumber, test::kControlSize, noiseFilter, allowance, state);
  }
  // A failed capture: the tick's frame is empty.
  DetectionStep failedCapture() {
    ++frameNumber;
    frame = DetectorFrame();
    return runDetector(frame, frameNumber, test::kControlSize, noiseFilter, allowance, state);
  }
  // Ticks through frames [from, to) of the scene; the number of alarm ticks.
  int run(const SceneGenerator& scene, std::int64_t from, std::int64_t to) {
    int alarms = 0;
    for (std::int64_t i = from; i < to; ++i) alarms += step(scene.frame(i, kFps)).alarm;
    return alarms;
  }
  // Black points in the difference map.
  int markedPoints() const {
    int n = 0;
    for (int y = 0; y < state.diffMap.height(); ++y) {
      for (int x = 0; x < state.diffMap.width(); ++x) n += state.diffMap.getPixel(x, y) == 0;
    }
    return n;
  }

  DetectionState state;
  DetectorFrame frame;
  std::uint64_t frameNumber = 0;
  int noiseFilter = 50;
  int allowance = 300;
};

// A mover that jumps in at `at` seconds and stands in the picture from `at` + 0.05 s on.
Scene standingFrom(double at, QSize size, int level, QPoint where = {150, 100}) {
  Scene s;
  SceneMover m;
  m.size = size;
  m.startX = -1000;  // out of sight until it jumps in
  m.startY = where.y();
  m.speedX = (1000.0 + where.x()) / 0.05;
  m.startAt = at;
  m.stopAt = at + 0.05;
  m.level = level;
  s.movers.push_back(m);
  return s;
}

// A mover walking across the middle of the picture from the start.
Scene walking(QSize size, int level, double speed = 40) {
  Scene s;
  SceneMover m;
  m.size = size;
  m.startX = 20;
  m.startY = 100;
  m.speedX = speed;
  m.startAt = 3;
  m.level = level;
  s.movers.push_back(m);
  return s;
}

TEST(SteadyDetection, TheSlidersKeepTheirSense) {
  // Frames 0-29 still, then the mover walks for 3 s.
  const struct {
    const char* what;
    QSize size;
    int level;
    int noiseFilter;
    int allowance;
    bool alarms;
  } cases[] = {
      // The room's levels lie between 80 and 190: a mover at 135 differs from it by up to 55.
      {"a mover of the room's mean at the defaults", {24, 32}, 135, 50, 300, true},
      {"... at filter 255 (a change must be 64 levels)", {24, 32}, 135, 255, 300, false},
      {"a dark mover at filter 255", {24, 32}, 40, 255, 300, true},
      {"a tiny mover at the defaults", {6, 6}, 40, 50, 300, false},
      {"a tiny mover at allowance 50", {6, 6}, 40, 50, 50, true},
      {"a person at the highest allowance", {24, 32}, 40, 50, 500, true},
      {"a small mover at the highest allowance", {20, 15}, 40, 50, 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SceneGenerator scene(walking(c.size, c.level));
    Detector d(DetectorKind::Steady);
    d.noiseFilter = c.noiseFilter;
    d.allowance = c.allowance;
    EXPECT_EQ(d.run(scene, 0, 30), 0);
    EXPECT_EQ(d.run(scene, 30, 60) > 0, c.alarms);
  }
}

TEST(SteadyDetection, TheStrengthAndTheMapShowTheMovingPoints) {
  const SceneGenerator scene(standingFrom(1.95, {40, 40}, 30));
  Detector d(DetectorKind::Steady);
  d.run(scene, 0, 20);
  EXPECT_EQ(d.markedPoints(), 0);
  const DetectionStep first = d.step(scene.frame(20, kFps));
  // 40 x 40 video pixels are 42 x 44 in the control: about 21 x 22 points on the grid.
  EXPECT_NEAR(first.strength, 21 * 22 * T::kStrengthPerPoint, 3 * 22 * T::kStrengthPerPoint);
  EXPECT_EQ(first.strength, d.markedPoints() * T::kStrengthPerPoint);
  EXPECT_GE(first.changeCount, d.markedPoints());
  EXPECT_FALSE(first.alarm);  // one frame is not enough
  const DetectionStep second = d.step(scene.frame(21, kFps));
  EXPECT_TRUE(second.alarm);
  EXPECT_EQ(second.strength, d.markedPoints() * T::kStrengthPerPoint);
}

TEST(SteadyDetection, ATickWithoutANewFrameRepeatsTheVerdictAndLearnsNothing) {
  const SceneGenerator scene(standingFrom(1.95, {40, 40}, 30));
  Detector d(DetectorKind::Steady);
  d.run(scene, 0, 20);
  // The same still frame again and again: nothing is invented.
  const QImage still = scene.frame(19, kFps);
  for (int k = 0; k < 30; ++k) EXPECT_FALSE(d.again(still).alarm) << k;

  EXPECT_EQ(d.run(scene, 20, 22), 1);
  const QImage moving = scene.frame(22, kFps);
  const DetectionStep seen = d.step(moving);
  ASSERT_TRUE(seen.alarm);
  const std::vector<float> background = d.state.steady.background;
  // The camera sends nothing new for a while: the verdict stands, then the tick is quiet.
  for (int k = 1; k <= T::kRepeatTicks; ++k) {
    const DetectionStep again = d.again(moving);
    EXPECT_TRUE(again.alarm) << k;
    EXPECT_EQ(again.strength, seen.strength) << k;
    EXPECT_EQ(d.markedPoints() * T::kStrengthPerPoint, seen.strength) << k;
  }
  for (int k = 0; k < 3 * T::kAbsorbFrames; ++k) ASSERT_FALSE(d.again(moving).alarm) << k;
  EXPECT_EQ(d.markedPoints(), 0);
  EXPECT_EQ(d.state.steady.background, background);
  // The next new frame still sees the mover: the frozen picture taught the model nothing.
  EXPECT_TRUE(d.step(scene.frame(23, kFps)).alarm);
}

TEST(SteadyDetection, SomethingThatStaysBecomesThePicture) {
  const SceneGenerator scene(standingFrom(1.95, {40, 40}, 30));
  Detector d(DetectorKind::Steady);
  d.run(scene, 0, 20);
  std::int64_t lastAlarm = -1;
  for (std::int64_t i = 20; i < 20 + 3 * T::kAbsorbFrames; ++i) {
    if (d.step(scene.frame(i, kFps)).alarm) lastAlarm = i;
  }
  EXPECT_GE(lastAlarm, 21);
  EXPECT_LE(lastAlarm, 20 + T::kAbsorbFrames + 2);
  EXPECT_EQ(d.run(scene, 20 + 3 * T::kAbsorbFrames, 20 + 4 * T::kAbsorbFrames), 0);
}

// A picture of one colour all over, at the camera's size.
QImage uniform(QRgb colour) {
  QImage picture(320, 240, QImage::Format_RGB32);
  picture.fill(colour);
  return picture;
}

// The still room; from frame kEvent on, what the row says the source sends instead.
constexpr std::int64_t kEvent = 30;

TEST(SteadyDetection, FrameSequences) {
  const SceneGenerator room{Scene()};
  Scene turned;
  turned.tamper = {test::SceneTamper::Kind::Turned, kEvent / kFps, 20};
  const SceneGenerator turnedRoom(turned);
  Scene noisy;
  noisy.noise *= 4;  // the same room, four times the noise
  const SceneGenerator noisyRoom(noisy);
  const SceneGenerator intruder(standingFrom((kEvent + 0.5) / kFps, {24, 32}, 40));
  // Steps that leave fewer than 128 grid points (2 columns), and a mask that keeps only the
  // second of the two columns: none of the points the estimates look at is sampled.
  QImage oneColumn(337, 265, QImage::Format_RGB32);
  oneColumn.fill(Qt::black);
  QPainter(&oneColumn).fillRect(290, 0, 20, 265, Qt::white);
  constexpr std::int64_t kFrames = kEvent + 3 * T::kAbsorbFrames;
  const auto roomThen = [&](const std::function<QImage(std::int64_t)>& then) {
    return [&room, then](std::int64_t i) { return i < kEvent ? room.frame(i, kFps) : then(i); };
  };
  // Each row: no alarm before eventAt; when `alarms`, an alarm within 5 frames of it (0.5 s at
  // 10 fps); no alarm from quietFrom on.
  const struct {
    const char* what;
    std::function<QImage(std::int64_t)> source;  // a null picture: a failed capture
    std::int64_t eventAt;
    bool alarms;
    std::int64_t quietFrom;
    QSize steps = {2, 2};
    QImage mask = {};
  } rows[] = {
      {"room, then constant black", roomThen([](std::int64_t) { return uniform(qRgb(0, 0, 0)); }),
       kEvent, true, kEvent + T::kAbsorbFrames + 10},
      {"room, then constant white",
       roomThen([](std::int64_t) { return uniform(qRgb(255, 255, 255)); }), kEvent, true,
       kEvent + T::kAbsorbFrames + 10},
      {"room, then shifted by 20 px", [&](std::int64_t i) { return turnedRoom.frame(i, kFps); },
       kEvent, true, kEvent + T::kAbsorbFrames + 10},
      {"room, one empty frame, then an intruder who stays",
       [&](std::int64_t i) { return i == kEvent ? QImage() : intruder.frame(i, kFps); }, kEvent + 1,
       true, kEvent + T::kAbsorbFrames + 10},
      {"room, then four times the noise for good",
       roomThen([&](std::int64_t i) { return noisyRoom.frame(i, kFps); }), kEvent, false,
       kEvent + 2 * T::kAbsorbFrames},
      {"still room on a masked one-column grid",
       [&](std::int64_t i) { return room.frame(i, kFps); },
       kFrames,
       false,
       0,
       {150, 5},
       oneColumn},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Detector d(DetectorKind::Steady);
    d.state.sampleStepX = row.steps.width();
    d.state.sampleStepY = row.steps.height();
    d.state.mask = SampleMask(row.mask);
    std::int64_t firstAlarm = -1;
    std::int64_t lastAlarm = -1;
    for (std::int64_t i = 0; i < kFrames; ++i) {
      const QImage picture = row.source(i);
      const bool alarm = picture.isNull() ? d.failedCapture().alarm : d.step(picture).alarm;
      if (!alarm) continue;
      if (firstAlarm < 0) firstAlarm = i;
      lastAlarm = i;
    }
    std::printf("%-50s alarms from frame %lld to %lld (event at %lld)\n", row.what,
                static_cast<long long>(firstAlarm), static_cast<long long>(lastAlarm),
                static_cast<long long>(row.eventAt));
    if (firstAlarm >= 0) {
      EXPECT_GE(firstAlarm, row.eventAt) << "an alarm before anything happened";
    }
    if (row.alarms) {
      ASSERT_NE(firstAlarm, -1) << "never alarmed";
      EXPECT_LT(firstAlarm, row.eventAt + 5) << "no alarm within 5 frames (0.5 s at 10 fps)";
    }
    EXPECT_LT(lastAlarm, row.quietFrom) << "no end to the alarm";
    if (!row.mask.isNull()) {
      EXPECT_LT(d.state.steady.grid.points(), 128);
      EXPECT_EQ(d.state.steady.gain, 1.0F);
    }
  }
}

TEST(SteadyDetection, NewStepsStartLearningAgainQuietly) {
  const SceneGenerator scene(walking({24, 32}, 40));
  Detector d(DetectorKind::Steady);
  EXPECT_EQ(d.run(scene, 0, 30), 0);
  EXPECT_GT(d.run(scene, 30, 40), 0);
  d.state.sampleStepX = 3;
  // The model learns afresh (the mover is part of its first picture), then sees it move.
  EXPECT_EQ(d.run(scene, 40, 40 + T::kWarmUpFrames), 0);
  EXPECT_GT(d.run(scene, 40 + T::kWarmUpFrames, 60), 0);
  // Steps that sample nothing: quiet, and learning starts again after them.
  d.state.sampleStepY = 0;
  EXPECT_EQ(d.run(scene, 60, 65), 0);
  EXPECT_EQ(d.state.steady.grid.points(), 0);
  d.state.sampleStepY = 2;
  EXPECT_EQ(d.run(scene, 65, 65 + T::kWarmUpFrames), 0);
}

// A mask that is black on the left half of the picture (at another size than the picture).
QImage leftHalfMasked() {
  QImage mask(64, 48, QImage::Format_RGB32);
  mask.fill(Qt::white);
  QPainter(&mask).fillRect(0, 0, 32, 48, Qt::black);
  return mask;
}

TEST(SampleMaskTest, BlackPointsAreNeverSampled) {
  const SampleMask mask(leftHalfMasked());
  const SampleGrid grid = sampleGridOf(337, 265, 2, 2);
  ASSERT_EQ(grid.points(), 168 * 132);
  const std::uint8_t* keep = mask.keepFor(337, 265, grid);
  ASSERT_NE(keep, nullptr);
  for (int i = 0; i < grid.rows; ++i) {
    for (int j = 0; j < grid.cols; ++j) {
      // The mask's column for x is x * 64 / 337: black below 32.
      ASSERT_EQ(keep[i * grid.cols + j], grid.x(j) * 64 / 337 >= 32) << i << ", " << j;
    }
  }
  EXPECT_EQ(SampleMask().keepFor(337, 265, grid), nullptr);
}

// The classic counter with a mask: masked points count neither way, and stay white in the map.
TEST(SampleMaskTest, TheClassicCounterLeavesMaskedPointsOut) {
  QImage white(10, 10, QImage::Format_RGB32);
  white.fill(Qt::white);
  const struct {
    const char* what;
    QImage mask;
    bool (*sampled)(int x);
  } cases[] = {
      {"no mask", QImage(), [](int) { return true; }},
      {"all white", white, [](int) { return true; }},
      {"left half black", leftHalfMasked(), [](int x) { return x * 64 / 337 >= 32; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetectionState state;
    state.sampleStepX = state.sampleStepY = 2;
    state.mask = SampleMask(c.mask);
    QImage light(336, 264, QImage::Format_RGB32);
    light.fill(Qt::white);
    QImage grey(336, 264, QImage::Format_RGB32);
    grey.fill(qRgb(100, 100, 100));
    DetectorFrame frame;
    frame.setPainted(light, 337, 265);
    detectMotion(frame, QSize(336, 264), 50, 300, state);
    frame.setPainted(grey, 337, 265);
    const DetectionStep step = detectMotion(frame, QSize(336, 264), 50, 300, state);
    // Every sampled point inside the picture changed; the last column and row lie in the
    // black edge of both frames and stay unchanged.
    int changed = 0;
    int unchanged = 0;
    for (int y = 2; y <= 264; y += 2) {
      for (int x = 2; x <= 336; x += 2) {
        if (!c.sampled(x)) continue;
        (x < 336 && y < 264 ? changed : unchanged) += 1;
      }
    }
    EXPECT_EQ(step.changeCount, changed - unchanged);
    for (int y = 2; y < 264; y += 2) {
      for (int x = 2; x < 336; x += 2) {
        ASSERT_EQ(state.diffMap.getPixel(x, y) == 0, c.sampled(x)) << x << ", " << y;
      }
    }
  }
}

TEST(SampleMaskTest, TheSteadyDetectorIgnoresMoversInMaskedAreas) {
  const struct {
    QPoint where;
    bool alarms;
  } cases[] = {{{40, 100}, false}, {{220, 100}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where.x());
    const SceneGenerator scene(standingFrom(1.95, {40, 40}, 30, c.where));
    Detector d(DetectorKind::Steady);
    d.state.mask = SampleMask(leftHalfMasked());
    EXPECT_EQ(d.run(scene, 0, 40) > 0, c.alarms);
    if (!c.alarms) {
      EXPECT_EQ(d.markedPoints(), 0);
    }
  }
}

}  // namespace
}  // namespace movarix
