#include "classify/person_gate.h"

#include <algorithm>

namespace movarix {

bool alarmOnFromName(const QString& name, AlarmOn* on) {
  if (name == QLatin1String("motion")) {
    *on = AlarmOn::Motion;
    return true;
  }
  if (name == QLatin1String("person")) {
    *on = AlarmOn::Person;
    return true;
  }
  return false;
}

bool PersonGate::holdsPerson(const std::vector<FoundObject>& found) const {
  for (const FoundObject& f : found) {
    if (f.classId == kCocoPerson && f.score >= minScore_) return true;
  }
  return false;
}

bool PersonGate::motion(std::int64_t atMs) {
  // A motion alarm a window or more after the last one (or before it: a clock set back)
  // starts a new episode, which has seen no person yet.
  if (!motionSeen_ || atMs - lastMotionMs_ >= kWindowMs || atMs < lastMotionMs_) raised_ = false;
  motionSeen_ = true;
  lastMotionMs_ = atMs;
  if (on_ == AlarmOn::Motion) return true;
  return raised_ && atMs >= lastPersonMs_ && atMs - lastPersonMs_ < kWindowMs;
}

bool PersonGate::found(std::int64_t atMs, const std::vector<FoundObject>& found) {
  if (on_ == AlarmOn::Motion || !holdsPerson(found)) return false;
  // Only a picture within the window after the episode's latest motion counts.
  if (!motionSeen_ || atMs - lastMotionMs_ >= kWindowMs || atMs + kWindowMs <= lastMotionMs_) {
    return false;
  }
  lastPersonMs_ = std::max(lastPersonMs_, atMs);
  if (raised_) return false;
  raised_ = true;
  return true;
}

}  // namespace movarix
