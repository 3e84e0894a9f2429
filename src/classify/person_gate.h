#pragma once
// What raises the alarm's outlets: motion alone (as always), or a person found in the motion.
// With `person`, an alarm tick raises nothing by itself; a person found (score at least the
// minimum) in a picture taken within the window after a motion alarm raises the outlets once
// for that episode, and from then on the episode's alarm ticks raise them as motion would for
// as long as a person was found within the window before. An episode in which no person is
// found raises nothing. Decides only: times come from the caller's clock (milliseconds), so
// the rule runs the same under a test's clock. One owner thread.

#include <QString>
#include <cstdint>
#include <vector>

#include "classify/found_object.h"

namespace movarix {

enum class AlarmOn { Motion, Person };
// "motion" or "person"; false for anything else.
bool alarmOnFromName(const QString& name, AlarmOn* on);

class PersonGate {
 public:
  // How long after its motion a person found still counts for it, and how long after one
  // a person found keeps the episode's alarm ticks raising the outlets.
  static constexpr std::int64_t kWindowMs = 10'000;

  PersonGate(AlarmOn on, float minScore) : on_(on), minScore_(minScore) {}

  // A motion alarm at atMs. True: the outlets hear it now.
  bool motion(std::int64_t atMs);
  // What the finder found in the picture of atMs. True: the outlets hear an alarm now (the
  // first person of the episode); at most once an episode.
  bool found(std::int64_t atMs, const std::vector<FoundObject>& found);

  // Whether the objects hold a person scoring at least the minimum.
  bool holdsPerson(const std::vector<FoundObject>& found) const;
  // Whether a person was found in the episode of the latest motion.
  bool personInEpisode() const { return raised_; }
  AlarmOn alarmOn() const { return on_; }

 private:
  AlarmOn on_;
  float minScore_;
  bool motionSeen_ = false;
  std::int64_t lastMotionMs_ = 0;
  bool raised_ = false;  // the current episode's person raised the outlets
  std::int64_t lastPersonMs_ = 0;
};

}  // namespace movarix
