// The arming schedule with an explicit zone (Europe/Berlin) standing for the local one: whether
// an instant is armed and when that next changes, on ordinary weeks, across midnight, and on
// the nights the clocks go forward (29 March 2026, 02:00 -> 03:00) and back (25 October 2026,
// 03:00 -> 02:00); and the one line a bad schedule gives.

#include "outlets/arm_schedule.h"

#include <gtest/gtest.h>

namespace movarix {
namespace {

// A function-local static: the zone is looked up once, and the same object is handed to every
// parse and compared against every answer.
const QTimeZone& berlin() {
  static const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
  return zone;
}

// An instant given in UTC, so that times the Berlin clock skips or repeats are unambiguous.
QDateTime utc(int month, int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), Qt::UTC);
}

// An ordinary Berlin wall-clock time (December: UTC+1).
QDateTime local(int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), berlin());
}

// One question to the schedule: armedAt(when) must equal armed, and nextChange(when) must be the
// instant next, compared in UTC.
struct ArmedCase {
  const char* schedule;
  QDateTime when;
  bool armed;
  QDateTime next;  // invalid: never changes
  const char* why;
};

class ArmScheduleTest : public ::testing::Test {
 protected:
  // Every case rests on Berlin's offsets (UTC+1 in winter, UTC+2 in summer), so the fixture skips
  // rather than fails where the zone cannot be loaded.
  void SetUp() override {
    if (!berlin().isValid()) GTEST_SKIP() << "the zone database has no Europe/Berlin (tzdata)";
  }
};

TEST_F(ArmScheduleTest, AnswersArmedAndTheNextChange) {
  // 14 December 2026 is a Monday.
  const char* week = "mon-fri 08:30-17:30, sat-sun 00:00-24:00";
  // Spring: "sat 22:00-06:00" starts Saturday 22:00 CET (21:00 UTC) and ends Sunday 06:00 CEST
  // (04:00 UTC), seven hours. "sun 02:10-02:50" lies wholly in the skipped hour, so the next
  // change is a week later at 02:10 CEST, 00:10 UTC. Autumn: at 01:15 UTC the clock reads 02:15 a
  // second time. "sun 00:00-02:30" already ended at the first 02:30 (00:30 UTC), so it is unarmed,
  // and it next arms at the following Sunday's 00:00 CET, Saturday 23:00 UTC.
  const ArmedCase cases[] = {
      {week, local(14, 8, 29, 59), false, local(14, 8, 30), "just before the start"},
      {week, local(14, 8, 30), true, local(14, 17, 30), "the start itself is armed"},
      {week, local(14, 17, 29, 59), true, local(14, 17, 30), "just before the end"},
      {week, local(14, 17, 30), false, local(15, 8, 30), "the end itself is not"},
      {week, local(18, 18, 0), false, local(19, 0, 0), "Friday evening, the weekend ahead"},
      {week, local(19, 10, 0), true, local(21, 0, 0), "Saturday and Sunday join up"},
      {week, local(20, 23, 59), true, local(21, 0, 0), "Sunday's last minute"},
      {week, local(21, 0, 0), false, local(21, 8, 30), "Monday's first minute"},
      {"fri 22:00-06:00", local(18, 21, 59), false, local(18, 22, 0), "before a night"},
      {"fri 22:00-06:00", local(18, 23, 0), true, local(19, 6, 0), "across midnight"},
      {"fri 22:00-06:00", local(19, 5, 59), true, local(19, 6, 0), "the next morning"},
      {"fri 22:00-06:00", local(19, 6, 0), false, local(25, 22, 0), "next week's night"},
      {"fri 22:00-06:00", local(17, 23, 0), false, local(18, 22, 0), "not on Thursday"},
      {"sun 22:00-00:00", local(20, 23, 0), true, local(21, 0, 0), "00:00 as an end is midnight"},
      {"sun 23:00-01:00", local(21, 0, 30), true, local(21, 1, 0), "over the week's turn"},
      {"fri-mon 20:00-21:00", local(19, 20, 30), true, local(19, 21, 0), "days wrap: Saturday"},
      {"fri-mon 20:00-21:00", local(21, 20, 30), true, local(21, 21, 0), "days wrap: Monday"},
      {"fri-mon 20:00-21:00", local(22, 20, 30), false, local(25, 20, 0), "days wrap: Tuesday"},
      {"mon-sun 00:00-24:00", local(16, 12, 0), true, QDateTime(), "always armed"},
      {"MON 07:00-08:00", local(14, 7, 30), true, local(14, 8, 0), "either case"},
      // Clocks forward on Sunday 29 March at 02:00 CET (01:00 UTC) to 03:00 CEST.
      {"sun 02:30-05:00", utc(3, 29, 0, 59), false, utc(3, 29, 1, 0), "02:30 is skipped: 03:00"},
      {"sun 02:30-05:00", utc(3, 29, 1, 0), true, utc(3, 29, 3, 0), "armed from the jump"},
      {"sun 02:10-02:50", utc(3, 29, 0, 0), false, utc(4, 5, 0, 10), "a span the clocks skip"},
      {"sat 22:00-06:00", utc(3, 28, 22, 0), true, utc(3, 29, 4, 0), "a night an hour short"},
      {"sun 00:00-03:00", utc(3, 29, 0, 59), true, utc(3, 29, 1, 0), "ends at the jump"},
      // Clocks back on Sunday 25 October at 03:00 CEST (01:00 UTC) to 02:00 CET: 02:30 is
      // 00:30 UTC and again 01:30 UTC; the first counts.
      {"sun 02:30-05:00", utc(10, 25, 0, 0), false, utc(10, 25, 0, 30), "the first 02:30"},
      {"sun 02:30-05:00", utc(10, 25, 1, 15), true, utc(10, 25, 4, 0),
       "02:15 again, after the first 02:30: still armed"},
      {"sun 00:00-02:30", utc(10, 25, 0, 29), true, utc(10, 25, 0, 30), "ends at the first 02:30"},
      {"sun 00:00-02:30", utc(10, 25, 1, 15), false, utc(10, 31, 23, 0), "not again at 02:15"},
      {"sat 22:00-06:00", utc(10, 24, 23, 0), true, utc(10, 25, 5, 0), "a night an hour long"},
  };
  for (const ArmedCase& c : cases) {
    SCOPED_TRACE(std::string(c.schedule) + " at " + c.when.toString(Qt::ISODate).toStdString() +
                 ": " + c.why);
    QString error;
    // The zone is passed in rather than taken from the process, so the answers do not depend on
    // the machine's own zone.
    const auto schedule = ArmSchedule::parse(QString::fromUtf8(c.schedule), &error, berlin());
    ASSERT_TRUE(schedule) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(schedule->armedAt(c.when), c.armed);
    const QDateTime next = schedule->nextChange(c.when);
    EXPECT_EQ(next.isValid(), c.next.isValid());
    if (c.next.isValid()) {
      // Compared as UTC ISO text, so that the same instant written with another offset still
      // matches and a mismatch prints readably.
      EXPECT_EQ(next.toUTC().toString(Qt::ISODate).toStdString(),
                c.next.toUTC().toString(Qt::ISODate).toStdString());
      // The next change is also expected in the schedule's zone, not only at the right instant.
      EXPECT_EQ(next.timeZone(), berlin());
      // The change is where the answer changes: armed just before it is as now.
      EXPECT_EQ(schedule->armedAt(next.addMSecs(-1)), c.armed);
      // At next itself the answer must already differ; with the line above, this pins next to the
      // first millisecond of the new state.
      EXPECT_NE(schedule->armedAt(next), c.armed);
    }
  }
}

// Starts at Monday 00:00, which is unarmed because an end is exclusive. Saturday and Sunday join
// into one stretch up to Monday 00:00, and the Wednesday night range adds a change at Thursday
// 02:00. That gives the fourteen changes listed below.
TEST_F(ArmScheduleTest, WalkingAWeekByItsChangesAlternates) {
  const auto schedule = ArmSchedule::parse(
      QStringLiteral("mon-fri 08:30-17:30, sat-sun 00:00-24:00, wed 20:00-02:00"), nullptr,
      berlin());
  ASSERT_TRUE(schedule);
  QDateTime at = local(14, 0, 0);
  bool armed = schedule->armedAt(at);
  EXPECT_FALSE(armed);
  QStringList changes;
  for (int i = 0; i < 14; ++i) {
    // Each step starts from the previous answer, so a nextChange that returned its own input would
    // fail the flip check.
    at = schedule->nextChange(at);
    ASSERT_TRUE(at.isValid());
    EXPECT_NE(schedule->armedAt(at), armed);
    armed = !armed;
    changes << at.toString(QStringLiteral("ddd HH:mm"));
  }
  EXPECT_EQ(changes.join(QLatin1Char(',')).toStdString(),
            "Mon 08:30,Mon 17:30,Tue 08:30,Tue 17:30,Wed 08:30,Wed 17:30,Wed 20:00,Thu 02:00,"
            "Thu 08:30,Thu 17:30,Fri 08:30,Fri 17:30,Sat 00:00,Mon 00:00");
}

// Each bad text must give no schedule and a single line, starting "armSchedule: ", that names the
// offending piece.
TEST_F(ArmScheduleTest, ABadScheduleIsToldInOneLine) {
  const struct {
    const char* schedule;
    const char* told;  // a part of the line
  } cases[] = {
      {"", "no range given"},
      {"   ", "no range given"},
      {"mon-fry 08:30-17:30", "\"fry\" is not a day"},
      {"monday 08:30-17:30", "\"monday\" is not a day"},
      {"mon-tue-wed 08:30-17:30", "\"mon-tue-wed\" is not a day or a range of days"},
      {"mon-fri 8:3-17:30", "\"8:3\" is not a time of day"},
      {"mon-fri 08:30-25:00", "\"25:00\" is not a time of day"},
      {"mon-fri 08:60-09:00", "\"08:60\" is not a time of day"},
      {"mon-fri 24:30-09:00", "\"24:30\" is not a time of day"},
      {"mon-fri 24:00-09:00", "cannot start at 24:00"},
      {"mon-fri 08:30", "\"08:30\" is not a span of times"},
      {"mon-fri 08:30-12:00-17:30", "is not a span of times"},
      {"mon-fri", "a range is days and times"},
      {"mon-fri 08:30 - 17:30", "a range is days and times"},
      {"mon-fri 08:30-17:30,", "an empty range between commas"},
      {"mon-fri 08:30-17:30,, sat 10:00-11:00", "an empty range between commas"},
      {"mon-fri 08:30-17:30\nsat 00:00-24:00", "a range is days and times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    // Preset to other text, so startsWith shows that parse replaced what was there.
    QString error = QStringLiteral("left over");
    EXPECT_FALSE(ArmSchedule::parse(QString::fromUtf8(c.schedule), &error, berlin()));
    EXPECT_TRUE(error.startsWith(QStringLiteral("armSchedule: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.told))) << error.toStdString();
    // This holds for every case, including the one whose input carries a newline.
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
  }
}

}  // namespace
}  // namespace movarix
