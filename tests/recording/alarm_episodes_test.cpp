/*
 * Checks how alarm rows are grouped into episodes: a table of cases goes through
 * groupAlarmEpisodes with a 10 s gap, and each episode's records, start, end and alarm count are
 * compared; then a tracker with a 60 s gap is stepped through time.
 */
#include "recording/alarm_episodes.h"

#include <gtest/gtest.h>

namespace movarix {
namespace {

// Moments are {record, ms}; expected episodes are {firstRecord, lastRecord, startMs, endMs,
// alarms}.
struct EpisodeCase {
  const char* name;
  std::vector<AlarmMoment> moments;
  std::vector<AlarmEpisode> expected;
};

// Times in ms; the gap is 10 s throughout.
const std::vector<EpisodeCase> kCases = {
    {"none", {}, {}},
    {"single row", {{7, 1000}}, {{7, 7, 1000, 1000, 1}}},
    {"rows a tick apart are one", {{1, 0}, {2, 100}, {3, 200}, {4, 9'999}}, {{1, 4, 0, 9'999, 4}}},
    {"a gap exactly at the limit starts the next",
     {{1, 0}, {2, 10'000}},
     {{1, 1, 0, 0, 1}, {2, 2, 10'000, 10'000, 1}}},
    {"just under the limit joins", {{1, 0}, {2, 9'999}}, {{1, 2, 0, 9'999, 2}}},
    // 23:59:55 and 00:00:02 of the next day, as local seconds of the rows' dates.
    {"rows across midnight stay one",
     {{10, 86'395'000}, {11, 86'402'000}},
     {{10, 11, 86'395'000, 86'402'000, 2}}},
    // Rows 3..5 deleted by the size cap: the episode holds the rows that are left.
    {"rows deleted in the middle",
     {{1, 0}, {2, 500}, {6, 2'500}, {7, 3'000}},
     {{1, 7, 0, 3'000, 4}}},
    {"a clock set back an hour starts the next",
     {{1, 3'600'000}, {2, 3'600'100}, {3, 100}},
     {{1, 2, 3'600'000, 3'600'100, 2}, {3, 3, 100, 100, 1}}},
};

TEST(AlarmEpisodes, GroupsRowsByTheGap) {
  for (const EpisodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<AlarmEpisode> got = groupAlarmEpisodes(c.moments, 10'000);
    // An ASSERT, so a count mismatch ends the test before the shorter list is indexed past its
    // end.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].firstRecord, c.expected[i].firstRecord) << i;
      EXPECT_EQ(got[i].lastRecord, c.expected[i].lastRecord) << i;
      EXPECT_EQ(got[i].startMs, c.expected[i].startMs) << i;
      EXPECT_EQ(got[i].endMs, c.expected[i].endMs) << i;
      EXPECT_EQ(got[i].alarms, c.expected[i].alarms) << i;
    }
  }
}

TEST(AlarmEpisodes, TrackerOpensAndClosesAsTimePasses) {
  EpisodeTracker t(60'000);
  EXPECT_FALSE(t.open(0));
  EXPECT_TRUE(t.alarm(1'000));
  EXPECT_FALSE(t.alarm(30'000));
  // The alarm at 30,000 keeps the episode open for 60 s after it: 89,999 is inside, 90,000 is not.
  EXPECT_TRUE(t.open(89'999));
  EXPECT_FALSE(t.open(90'000));
  EXPECT_EQ(t.alarms(), 2);
  EXPECT_EQ(t.startMs(), 1'000);
  // An alarm after the close starts afresh, with one alarm and its own start.
  EXPECT_TRUE(t.alarm(90'000));
  EXPECT_EQ(t.alarms(), 1);
  EXPECT_EQ(t.startMs(), 90'000);
}

}  // namespace
}  // namespace movarix
