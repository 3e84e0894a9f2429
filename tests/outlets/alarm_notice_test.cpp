// The desktop notification of an alarm: its words and picture, at most once a minute on the
// test's own clock, and never handed over inside the alarm call itself.

#include "outlets/alarm_notice.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace movarix {
namespace {

TEST(AlarmNotice, OnceAMinuteWithTheTimeAndThePictureAfterTheTick) {
  test::FakeClock clock;
  test::FakeNotifier notifier;
  AlarmNotice notice(clock);
  notice.setNotifier(&notifier);
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(qRgb(10, 200, 30));
  const QDateTime first(QDate(2026, 12, 13), QTime(9, 5, 7));

  struct Step {
    std::int64_t atMs;  // after the first alarm
    bool shown;
    const char* summary;
  };
  const Step steps[] = {{0, true, "运动报警 09:05:07"}, {1'000, false, nullptr},
                        {59'999, false, nullptr},       {60'000, true, "运动报警 09:06:07"},
                        {60'001, false, nullptr},       {200'000, true, "运动报警 09:08:27"}};
  const std::int64_t t0 = clock.uptimeMs();
  std::size_t expected = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    clock.set(t0 + s.atMs);
    notice.alarm(picture, first.addMSecs(s.atMs));
    // Handed over from the event loop, never inside the alarm (the detection tick).
    EXPECT_EQ(notifier.shown.size(), expected);
    if (!s.shown) continue;
    ++expected;
    ASSERT_TRUE(test::waitFor([&] { return notifier.shown.size() == expected; }));
    const auto& shown = notifier.shown.back();
    EXPECT_EQ(shown.summary, QString::fromUtf8(s.summary));
    EXPECT_EQ(shown.body, first.addMSecs(s.atMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    ASSERT_EQ(shown.picture.size(), picture.size());
    EXPECT_EQ(shown.picture.pixel(5, 5), qRgb(10, 200, 30));
  }
  EXPECT_EQ(notice.asked(), 3);
}

TEST(AlarmNotice, NoNotifierNothingAsked) {
  test::FakeClock clock;
  AlarmNotice notice(clock);
  notice.alarm(QImage(), QDateTime::currentDateTime());
  EXPECT_EQ(notice.asked(), 0);
}

}  // namespace
}  // namespace movarix
