// What raises the alarm's outlets with alarmOn=person, under a test's clock: timelines of
// motion alarms and finder answers, and what the outlets heard.

#include "classify/person_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace movarix {
namespace {

// One moment of a timeline: a motion alarm ('m'), a person found ('p', score 0.8), a weak
// person ('w', 0.3) or a cat ('c') at ms; `raises` is whether the outlets hear it.
struct Moment {
  char what;
  std::int64_t ms;
  bool raises;
};

std::vector<FoundObject> answer(char what) {
  if (what == 'p') return {{kCocoPerson, 0.8f, {}}};
  if (what == 'w') return {{kCocoPerson, 0.3f, {}}};
  return {{cocoClass("cat"), 0.9f, {}}};
}

void play(PersonGate& gate, const std::vector<Moment>& timeline, const char* name) {
  for (const Moment& m : timeline) {
    const bool raised = m.what == 'm' ? gate.motion(m.ms) : gate.found(m.ms, answer(m.what));
    EXPECT_EQ(raised, m.raises) << name << ": '" << m.what << "' at " << m.ms;
  }
}

TEST(PersonGateTest, MotionRaisesEveryAlarmAsAlways) {
  PersonGate gate(AlarmOn::Motion, 0.5f);
  play(gate, {{'m', 0, true}, {'p', 100, false}, {'m', 200, true}, {'m', 60'000, true}}, "motion");
}

TEST(PersonGateTest, PersonRaisesOnlyEpisodesWithAPerson) {
  struct Case {
    const char* name;
    std::vector<Moment> timeline;
  } cases[] = {
      {"a person found raises once, then the episode's alarms as motion",
       {{'m', 0, false},
        {'m', 500, false},
        {'p', 700, true},
        {'m', 900, true},
        {'p', 1'000, false},
        {'m', 10'500, true},     // the person was seen within 10 s
        {'m', 12'000, false}}},  // not any more
      {"no person: nothing raises",
       {{'m', 0, false}, {'c', 300, false}, {'w', 600, false}, {'m', 800, false}}},
      {"a person found 10 s or more after the motion does not count",
       {{'m', 0, false}, {'p', 10'000, false}, {'p', 9'999, true}}},
      {"a new episode needs a person of its own",
       {{'m', 0, false},
        {'p', 100, true},
        {'m', 30'000, false},
        {'p', 30'200, true},
        {'m', 30'300, true}}},
      {"a person before any motion raises nothing", {{'p', 0, false}, {'m', 100, false}}},
      {"a clock set back starts a new episode",
       {{'m', 50'000, false}, {'p', 50'100, true}, {'m', 1'000, false}, {'p', 1'100, true}}},
  };
  for (const Case& c : cases) {
    PersonGate gate(AlarmOn::Person, 0.5f);
    play(gate, c.timeline, c.name);
  }
}

TEST(PersonGateTest, SettingNames) {
  AlarmOn on = AlarmOn::Person;
  EXPECT_TRUE(alarmOnFromName("motion", &on));
  EXPECT_EQ(on, AlarmOn::Motion);
  EXPECT_TRUE(alarmOnFromName("person", &on));
  EXPECT_EQ(on, AlarmOn::Person);
  EXPECT_FALSE(alarmOnFromName("Person", &on));
  EXPECT_FALSE(alarmOnFromName("", &on));
}

}  // namespace
}  // namespace movarix
