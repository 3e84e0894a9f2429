// The person detector on the scripted rooms: people cut out of Debian's sample pictures walk
// through the room as sprites, and the scenes that must stay silent (a dog, a cat-sized mover,
// leaves, light switched, noise) play too. The detector of the program runs frame by frame;
// its alarm ticks ask the finder about their moving area, at most twice a second of the
// scene's time, the newest picture each time, as the program's watch does. One table: scene,
// alarms, the person found or not, and the delay from the episode's first alarm to the
// picture the person was found in.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <optional>

#include "capture/detection.h"
#include "classify/model_files.h"
#include "classify/object_finder.h"
#include "classify/person_gate.h"
#include "classify/person_watch.h"
#include "support/scene_catalogue.h"
#include "support/scene_generator.h"

namespace movarix {
namespace {

using test::Scene;
using test::SceneGenerator;
using test::SceneMover;

constexpr double kFps = 10;
constexpr std::int64_t kRateGapMs = 500;  // personRate=2
constexpr float kMinScore = 0.5f;

struct SceneCase {
  const char* name;
  Scene scene;
  double seconds;
  bool person;  // a person walks through it
};

struct Outcome {
  int alarms = 0;
  bool found = false;
  std::int64_t delayMs = -1;
  std::uint64_t inferences = 0;
  std::optional<std::int64_t> firstAlarmMs;
};

SceneMover sprite(const QImage& picture, QRect cut, QSize size, double y, double speed) {
  SceneMover m;
  m.sprite = picture.copy(cut);
  m.size = size;
  m.startX = -size.width();
  m.startY = y;
  m.speedX = speed;
  m.startAt = 2.0;
  return m;
}

// Small patches of leaf drifting to and fro in a corner of the room.
Scene leaves() {
  Scene s = test::room();
  for (int i = 0; i < 6; ++i) {
    SceneMover leaf;
    leaf.size = QSize(8, 6);
    leaf.startX = 250 + 10 * (i % 3);
    leaf.startY = 20 + 12 * (i / 3);
    leaf.speedX = (i % 2 ? 6 : -6);
    leaf.speedY = (i % 3 ? 3 : -3);
    leaf.startAt = 1.0 + 0.3 * i;
    leaf.stopAt = leaf.startAt + 1.5;
    leaf.resumeAt = leaf.stopAt + 1.0;
    leaf.level = 70;
    s.movers.push_back(leaf);
  }
  return s;
}

Outcome play(const SceneCase& c, ObjectFinder& finder) {
  SceneGenerator generator(c.scene);
  DetectionState state;
  state.detector = DetectorKind::Steady;
  // The program's defaults, as the detectors' own scene test runs them.
  state.sampleStepX = state.sampleStepY = 2;
  state.prevFrame.createBlank(test::kControlSize.width(), test::kControlSize.height(), 24);
  PersonGate gate(AlarmOn::Person, kMinScore);
  DetectorFrame frame;
  std::optional<WatchRequest> slot;
  std::int64_t nextStartMs = 0;
  const std::uint64_t callsBefore = finder.calls();
  Outcome out;
  const auto frames = std::int64_t(c.seconds * kFps);
  for (std::int64_t i = 0; i < frames; ++i) {
    const std::int64_t nowMs = std::int64_t(double(i) * 1000.0 / kFps);
    test::captureInControl(generator.frame(i, kFps), frame);
    const DetectionStep step = runDetector(frame, std::uint64_t(i + 1), test::kControlSize,
                                           /*noiseFilter=*/50, /*allowance=*/300, state);
    if (step.alarm) {
      ++out.alarms;
      if (!out.firstAlarmMs) out.firstAlarmMs = nowMs;
      gate.motion(nowMs);
    }
    if (auto request =
            watchRequestFor(step.alarm, state.prevFrame.image(), changedArea(state), i, nowMs)) {
      slot = std::move(request);
    }
    // The worker: the newest picture, at most one every kRateGapMs.
    if (slot && nowMs >= nextStartMs && !out.found) {
      nextStartMs = nowMs + kRateGapMs;
      const std::vector<FoundObject> found =
          keptObjects(finder.find(slot->picture, slot->region, kMinScore), kMinScore);
      if (gate.found(slot->atMs, found)) {
        out.found = true;
        out.delayMs = slot->atMs - *out.firstAlarmMs;
      }
      slot.reset();
    }
  }
  out.inferences = finder.calls() - callsBefore;
  return out;
}

TEST(PersonSceneTest, PeopleAreFoundAndTheRestStaysSilent) {
  MOVARIX_REQUIRE_MODEL();
  QString error;
  auto finder = ObjectFinder::load(test::modelPath(), FinderKind::NanoDet, &error);
  ASSERT_TRUE(finder) << error.toStdString();
  const QImage person = test::darknetPicture("person");
  const QImage kite = test::darknetPicture("kite");
  const QImage dog = test::darknetPicture("dog");
  ASSERT_FALSE(person.isNull() || kite.isNull() || dog.isNull())
      << "Debian's darknet package holds the pictures";
  // Cut-outs: the woman of person.jpg, a man on the beach of kite.jpg, the dog of dog.jpg.
  const QRect woman(189, 105, 91, 274), man(211, 698, 63, 158), dogCut(131, 223, 226, 317);
  const SceneCase cases[] = {
      {"woman walking, 150 px tall",
       test::with(test::room(), sprite(person, woman, {50, 150}, 60, 40)), 10, true},
      {"woman walking fast", test::with(test::room(), sprite(person, woman, {50, 150}, 60, 120)), 6,
       true},
      {"man walking, 100 px tall", test::with(test::room(), sprite(kite, man, {40, 100}, 100, 40)),
       10, true},
      {"man far away, 60 px tall", test::with(test::room(), sprite(kite, man, {24, 60}, 120, 30)),
       10, true},
      {"woman in a dim room",
       test::with(test::room(4.0, 0.5), sprite(person, woman, {50, 150}, 60, 40)), 10, true},
      {"dog walking", test::with(test::room(), sprite(dog, dogCut, {80, 110}, 110, 40)), 10, false},
      {"cat-sized mover", test::with(test::room(), test::cat(40)), 10, false},
      {"leaves", leaves(), 10, false},
      {"light switched on", test::lit(test::room(), {3, 1.6, 0}), 8, false},
      {"light switched off", test::lit(test::room(), {3, 0.4, 0}), 8, false},
      {"noise only", test::room(4.0), 8, false},
  };
  std::printf(
      "| scene | alarms | person found | delay from the episode's start | inferences |\n"
      "|---|---|---|---|---|\n");
  for (const SceneCase& c : cases) {
    const Outcome out = play(c, *finder);
    std::printf("| %s | %d | %s | %s | %llu |\n", c.name, out.alarms, out.found ? "yes" : "no",
                out.found ? qPrintable(QStringLiteral("%1 ms").arg(out.delayMs)) : "-",
                static_cast<unsigned long long>(out.inferences));
    EXPECT_EQ(out.found, c.person) << c.name;
    if (c.person) {
      EXPECT_LE(out.delayMs, 1000) << c.name;
    }
    // Nothing is asked while nothing moves: no alarm, no inference.
    if (out.alarms == 0) {
      EXPECT_EQ(out.inferences, 0u) << c.name;
    }
  }
}

TEST(PersonSceneTest, NoInferenceRunsWhileThePictureIsStill) {
  MOVARIX_REQUIRE_MODEL();
  QString error;
  auto finder = ObjectFinder::load(test::modelPath(), FinderKind::NanoDet, &error);
  ASSERT_TRUE(finder) << error.toStdString();
  const Outcome out = play({"still room", test::room(), 20, false}, *finder);
  EXPECT_EQ(out.alarms, 0);
  EXPECT_EQ(out.inferences, 0u);
  EXPECT_EQ(finder->calls(), 0u);
}

}  // namespace
}  // namespace movarix
