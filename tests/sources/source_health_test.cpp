/*
 * Checks how SourceHealth turns attempts, frames, failures and silence checks into a source state
 * and a moment for the next reconnect. Times are plain millisecond counts passed to each call, and
 * attempted is told whether the attempt failed at once and whether to back off.
 */
#include "sources/source_health.h"

#include <gtest/gtest.h>

#include <vector>

namespace movarix {
namespace {

TEST(SourceHealth, WaitsUntilTheFirstFrameThenLosesItAfterTwoSilentSeconds) {
  SourceHealth h;
  EXPECT_TRUE(h.reconnectDue(0));  // nothing tried yet
  // The attempt at 0 did not fail at once, so the source waits for its first frame.
  h.attempted(0, false, false);
  EXPECT_EQ(h.state(), SourceState::Waiting);
  h.frameArrived(300);
  EXPECT_EQ(h.state(), SourceState::Live);
  h.check(2299);
  EXPECT_EQ(h.state(), SourceState::Live);
  EXPECT_FALSE(h.reconnectDue(2299));
  // 2300 is 2000 ms after the frame at 300, the silence that loses a live source.
  h.check(2300);
  EXPECT_EQ(h.state(), SourceState::Lost);
  // A silent source is started again at once, then given time to start.
  EXPECT_TRUE(h.reconnectDue(2300));
  h.attempted(2300, false, false);
  // An attempt that did not fail at once is given 2000 ms, so it is due again at 4300 and not at
  // 4299.
  EXPECT_FALSE(h.reconnectDue(4299));
  EXPECT_TRUE(h.reconnectDue(4300));
  h.frameArrived(2600);
  EXPECT_EQ(h.state(), SourceState::Live);
}

TEST(SourceHealth, AnErrorLosesALiveSourceAtOnce) {
  SourceHealth h;
  h.attempted(0, false, true);
  h.frameArrived(100);
  h.failed(200);
  EXPECT_EQ(h.state(), SourceState::Lost);
  EXPECT_TRUE(h.reconnectDue(200));  // the last attempt was long ago
}

TEST(SourceHealth, AnErrorBeforeTheFirstFrameKeepsWaiting) {
  SourceHealth h;
  h.attempted(0, true, false);
  h.failed(10);
  EXPECT_EQ(h.state(), SourceState::Waiting);
}

// The moments of the attempts while a source keeps failing at once, from the first at 0.
std::vector<std::int64_t> attemptTimes(bool backOff, int count) {
  SourceHealth h;
  std::vector<std::int64_t> times;
  // Steps of 10 ms land exactly on each due moment, since every delay here is a multiple of 10.
  for (std::int64_t now = 0; static_cast<int>(times.size()) < count; now += 10) {
    if (h.reconnectDue(now)) {
      times.push_back(now);
      h.attempted(now, true, backOff);
    }
  }
  return times;
}

TEST(SourceHealth, CamerasAreRetriedEveryHalfSecondNetworkSourcesBackOffToFiveSeconds) {
  EXPECT_EQ(attemptTimes(false, 5), (std::vector<std::int64_t>{0, 500, 1000, 1500, 2000}));
  // Backing off doubles the delay from 500 (500, 1000, 2000, 4000) until it stops at 5000.
  EXPECT_EQ(attemptTimes(true, 8),
            (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500, 12500, 17500, 22500}));
}

TEST(SourceHealth, BackOffStartsOverOnceTheSourceWasLive) {
  SourceHealth h;
  for (std::int64_t t : {0, 500, 1500, 3500, 7500}) h.attempted(t, true, true);
  EXPECT_EQ(h.retryDelayMs(), 5000);
  h.attempted(12500, false, true);
  h.frameArrived(12600);
  h.failed(13000);
  // The frame at 12600 made the source live, so the delay after the failure at 13000 starts over
  // at 500.
  h.attempted(13000, true, true);
  EXPECT_EQ(h.retryDelayMs(), 500);
}

}  // namespace
}  // namespace movarix
