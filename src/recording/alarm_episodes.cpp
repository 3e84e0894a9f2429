/*
 * Groups alarm times into episodes: an alarm starts a new episode when it lies at least gapMs from
 * the previous alarm, in either direction.
 */
#include "recording/alarm_episodes.h"

namespace movarix {

bool startsEpisode(std::int64_t lastMs, std::int64_t atMs, std::int64_t gapMs) {
  const std::int64_t apart = atMs - lastMs;
  // With a 5000 ms gap after an alarm at 10000, 14999 continues the episode, while 15000 and 5000
  // each start a new one.
  return apart >= gapMs || apart <= -gapMs;
}

bool EpisodeTracker::alarm(std::int64_t atMs) {
  const bool starts = !seen_ || startsEpisode(lastMs_, atMs, gapMs_);
  if (starts) {
    startMs_ = atMs;
    alarms_ = 0;
  }
  seen_ = true;
  lastMs_ = atMs;
  ++alarms_;
  return starts;
}

bool EpisodeTracker::open(std::int64_t nowMs) const {
  return seen_ && !startsEpisode(lastMs_, nowMs, gapMs_);
}

std::vector<AlarmEpisode> groupAlarmEpisodes(const std::vector<AlarmMoment>& moments,
                                             std::int64_t gapMs) {
  std::vector<AlarmEpisode> episodes;
  EpisodeTracker tracker(gapMs);
  for (const AlarmMoment& m : moments) {
    // The first moment always starts an episode, so back() has an element.
    if (tracker.alarm(m.atMs)) episodes.push_back({m.record, m.record, m.atMs, m.atMs, 0});
    AlarmEpisode& e = episodes.back();
    e.lastRecord = m.record;
    e.endMs = m.atMs;
    e.alarms = tracker.alarms();
  }
  return episodes;
}

}  // namespace movarix
