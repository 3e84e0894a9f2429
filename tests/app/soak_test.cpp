#include "app/soak.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace movarix {
namespace {

// A shortened day: the full 864,000 ticks run in the soak benchmark. MOVARIX_SOAK_TICKS
// overrides the count.
TEST(Soak, MemoryStaysFlatWhileRecordingThousandsOfTicks) {
#if defined(__SANITIZE_ADDRESS__)
  long long ticks = 1500;
#else
  long long ticks = 6000;
#endif
  if (const char* env = std::getenv("MOVARIX_SOAK_TICKS")) ticks = std::atoll(env);
  const test::SoakResult r = test::runSoak(ticks, 1000);
  std::printf(
      "soak: %lld ticks in %.1f s, RSS %.1f -> %.1f MB, database %.2f MB, %d rows, "
      "%d with a picture\n",
      r.ticks, r.seconds, r.rssStartMb, r.rssEndMb, r.databaseMb, r.rows, r.pictureRows);
  // Every tick appended a row (plus the first-frame row), and the crossing object raised alarms.
  EXPECT_EQ(r.rows, ticks + 1000 + 1);
  EXPECT_GT(r.pictureRows, 10);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing here;
  // its leak checker covers this build instead.
#else
  EXPECT_LT(r.rssEndMb - r.rssStartMb, 8.0);
#endif
}

}  // namespace
}  // namespace movarix
