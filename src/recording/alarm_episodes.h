#pragma once
// Alarm episodes: alarms closer together than a gap belong to one episode, and the first alarm
// after a gap without one starts the next. The page lists a day's alarms this way and the pushes
// to the phone send one message an episode, both through the one rule below, so that what the
// phone was told and what the page shows are the same episodes.

#include <cstdint>
#include <vector>

namespace movarix {

// The gap the page uses where no other is configured: a person who stops for a few seconds is
// still the same visit.
inline constexpr std::int64_t kPageEpisodeGapMs = 10'000;
// The gap the pushes use by default (notifyGapSeconds): one message a minute of quiet.
inline constexpr std::int64_t kNotifyEpisodeGapMs = 60'000;

// True when an alarm at atMs starts a new episode after the alarm at lastMs: the two lie a gap
// or more apart. A clock set back by a gap or more also starts one (the rows' local time can go
// back an hour at a daylight-saving change), so that no episode spans a jump of the clock.
bool startsEpisode(std::int64_t lastMs, std::int64_t atMs, std::int64_t gapMs);

// The live form of the rule, for alarms as they come. Not thread-safe; one owner.
class EpisodeTracker {
 public:
  explicit EpisodeTracker(std::int64_t gapMs) : gapMs_(gapMs) {}

  // An alarm at atMs; true when it starts an episode (the first alarm ever does).
  bool alarm(std::int64_t atMs);
  // True while an episode is open at nowMs: an alarm was seen and the gap has not passed since
  // the last one.
  bool open(std::int64_t nowMs) const;
  // The episode's first and last alarm and how many alarms it holds; meaningful after alarm().
  std::int64_t startMs() const { return startMs_; }
  std::int64_t lastMs() const { return lastMs_; }
  std::int64_t alarms() const { return alarms_; }
  std::int64_t gapMs() const { return gapMs_; }

 private:
  std::int64_t gapMs_;
  bool seen_ = false;
  std::int64_t startMs_ = 0;
  std::int64_t lastMs_ = 0;
  std::int64_t alarms_ = 0;
};

// One alarm row: its record number and its time in milliseconds (any clock that the caller
// keeps consistent, e.g. the local seconds of the row's date text times 1000).
struct AlarmMoment {
  std::int64_t record = 0;
  std::int64_t atMs = 0;
};

// One episode of alarm rows: its first and last alarm row, their times and how many alarm rows
// it holds (rows deleted from its middle are simply not counted).
struct AlarmEpisode {
  std::int64_t firstRecord = 0;
  std::int64_t lastRecord = 0;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::int64_t alarms = 0;
};

// The episodes of alarm rows given in record order, oldest first; one pass, no reads.
std::vector<AlarmEpisode> groupAlarmEpisodes(const std::vector<AlarmMoment>& moments,
                                             std::int64_t gapMs);

}  // namespace movarix
