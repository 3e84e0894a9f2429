// The timeline picture: alarms collected from real recording databases, laid out and drawn.

#include "exports/timeline.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <numeric>

#include "exports/export_test_util.h"

namespace movarix {
namespace {

using test::entriesOf;

std::int64_t wall(const QDateTime& t) {
  return QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch();
}

const QColor kBar(0xc8, 0x3c, 0x2a);

class TimelineTest : public ::testing::Test {
 protected:
  // 14:07 two alarms, 14:09 one, 14:10 a new recording and one alarm in the same second, the
  // last row (quiet) at 14:12:00.
  void SetUp() override {
    const QByteArray jpeg = test::seededJpeg(1);
    ASSERT_TRUE(rec_.first(at(7, 9), jpeg));
    ASSERT_TRUE(rec_.quiet(at(7, 10), 1));
    ASSERT_TRUE(rec_.alarm(at(7, 30), 21, jpeg));
    ASSERT_TRUE(rec_.alarm(at(7, 50), 41, jpeg));
    ASSERT_TRUE(rec_.quiet(at(8, 0), 51));
    ASSERT_TRUE(rec_.alarm(at(9, 5), 116, jpeg));
    ASSERT_TRUE(rec_.first(at(10, 0), jpeg));
    ASSERT_TRUE(rec_.alarm(at(10, 0), 0.05, jpeg));
    ASSERT_TRUE(rec_.quiet(at(12, 0), 120));
  }

  static QDateTime at(int minute, int second) {
    return QDateTime(QDate(2024, 3, 5), QTime(14, minute, second));
  }

  test::RecordingBuilder rec_;
};

TEST_F(TimelineTest, CountsAlarmsButNotTheFirstPictureOfARecording) {
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec_.db(), 1, INT_MAX, times), QString());
  EXPECT_EQ(times.pictureRows, 6);
  EXPECT_EQ(times.alarmSeconds, (std::vector<std::int64_t>{wall(at(7, 30)), wall(at(7, 50)),
                                                           wall(at(9, 5)), wall(at(10, 0))}));
  EXPECT_EQ(times.firstSeconds, wall(at(7, 9)));
  EXPECT_EQ(times.lastSeconds, wall(at(12, 0)));

  // A span: its rows only.
  ASSERT_EQ(collectAlarmTimes(rec_.db(), 4, 7, times), QString());
  EXPECT_EQ(times.alarmSeconds, (std::vector<std::int64_t>{wall(at(7, 50)), wall(at(9, 5))}));
  EXPECT_EQ(times.pictureRows, 3);
  EXPECT_EQ(times.firstSeconds, wall(at(7, 50)));
  EXPECT_EQ(times.lastSeconds, wall(at(10, 0)));
}

TEST_F(TimelineTest, OneBarPerMinuteDrawnWhereTheAxisPutsItsMinute) {
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec_.db(), 1, INT_MAX, times), QString());
  const TimelineChart chart = layoutTimeline(times, QSize(1000, 400));
  EXPECT_EQ(chart.minutesPerBar, 1);
  // Five minutes of rows sit in half an hour of minutes from 14:05.
  EXPECT_EQ(chart.startMinute * 60, wall(at(5, 0)));
  std::vector<int> expected(kMinTimelineBars, 0);
  expected[2] = 2;
  expected[4] = 1;
  expected[5] = 1;
  EXPECT_EQ(chart.bars, expected);

  const QImage image = drawTimeline(chart, times);
  ASSERT_EQ(image.size(), QSize(1000, 400));
  for (int i = 0; i < int(chart.bars.size()); ++i) {
    SCOPED_TRACE(i);
    const QRect bar = chart.barRect(i);
    // The minute's place on the time axis is inside its bar.
    const double x = chart.xOf(chart.startMinute * 60 + i * 60 + 30);
    EXPECT_GE(x, bar.left());
    EXPECT_LE(x, bar.right() + 1);
    const QColor seen = image.pixelColor(int(x), chart.plot.bottom() - 3);
    EXPECT_EQ(seen == kBar, chart.bars[size_t(i)] > 0);
  }
  // The tallest bar fills the plot; one alarm, half of it.
  EXPECT_EQ(chart.barRect(2).height(), chart.plot.height());
  EXPECT_EQ(chart.barRect(4).height(), chart.plot.height() / 2);
  EXPECT_EQ(image.pixelColor(chart.barRect(4).center().x(), chart.plot.top() + 3),
            QColor(Qt::white));
  // A minute's bar is a thirtieth of the plot, not the whole of it.
  EXPECT_LE(chart.barRect(2).width(), chart.plot.width() / kMinTimelineBars + 1);
}

// The span's length decides the bars: minutes for anything under about an hour and a half of
// room, round longer bars beyond, never fewer than half an hour of bars.
TEST(TimelineBucketsTest, TheSpanGivesTheBarLengthAndCount) {
  const auto t = [](int day, int hour, int minute, int second) {
    return wall(QDateTime(QDate(2024, 3, day), QTime(hour, minute, second)));
  };
  const std::int64_t dayStart = t(5, 0, 0, 0) / 60;
  struct Case {
    const char* name;
    std::int64_t first, last;
    int maxBars;
    int minutesPerBar;
    std::int64_t startMinute;  // minutes after 2024-03-05 00:00
    int count;
  };
  const Case cases[] = {
      {"one row", t(5, 10, 3, 50), t(5, 10, 3, 50), 736, 1, 600, 30},
      {"12 s across a minute", t(5, 10, 3, 50), t(5, 10, 4, 1), 736, 1, 600, 30},
      {"29 min from a round time", t(5, 10, 0, 0), t(5, 10, 28, 59), 736, 1, 600, 30},
      {"29 min across :30", t(5, 10, 4, 0), t(5, 10, 32, 59), 736, 1, 600, 33},
      {"30 min", t(5, 10, 47, 20), t(5, 11, 17, 19), 736, 1, 647, 31},
      {"2 h", t(5, 9, 0, 0), t(5, 10, 59, 59), 736, 1, 540, 120},
      {"a day", t(5, 0, 0, 0), t(5, 23, 59, 59), 736, 2, 0, 720},
      {"3 days and a half", t(9, 7, 15, 0), t(12, 21, 54, 59), 736, 10, 4 * 1440 + 430, 521},
      {"ten days", t(1, 0, 0, 0), t(10, 23, 59, 59), 736, 30, -4 * 1440, 480},
      {"a year", t(1, 12, 0, 0), t(1, 12, 0, 0) + 365 * 86400, 736, 720, -4 * 1440 + 720, 731},
      {"12 s in a narrow picture", t(5, 10, 3, 50), t(5, 10, 4, 1), 20, 1, 600, 20},
      {"2 h in a narrow picture", t(5, 9, 0, 0), t(5, 10, 59, 59), 20, 10, 540, 20},
      {"2 h from :20 in a narrow picture", t(5, 9, 20, 0), t(5, 11, 19, 59), 20, 10, 540, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimelineBuckets b = timelineBuckets(c.first, c.last, c.maxBars);
    EXPECT_EQ(b.minutesPerBar, c.minutesPerBar);
    EXPECT_EQ(b.startMinute - dayStart, c.startMinute);
    EXPECT_EQ(b.count, c.count);
    // Every row's minute has its bar.
    EXPECT_LE(b.startMinute, c.first / 60);
    EXPECT_GT(b.startMinute + std::int64_t(b.count) * b.minutesPerBar, c.last / 60);
    EXPECT_EQ(b.startMinute % b.minutesPerBar, 0);
  }
}

// The count axis has its title and the chart a legend for the bars and the band, each in the
// margin the layout gives it.
TEST_F(TimelineTest, TheCountAxisHasATitleAndTheChartALegend) {
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec_.db(), 1, INT_MAX, times), QString());
  for (const QSize size : {QSize(1600, 480), QSize(320, 200)}) {
    SCOPED_TRACE(size.width());
    const TimelineChart chart = layoutTimeline(times, size);
    EXPECT_FALSE(chart.countTitle.intersects(chart.plot));
    EXPECT_FALSE(chart.legend.intersects(chart.plot));
    const QImage image = drawTimeline(chart, times);
    const auto count = [&](const QRect& area, const std::function<bool(QColor)>& wanted) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += wanted(image.pixelColor(x, y));
      }
      return n;
    };
    const auto dark = [](QColor c) { return qGray(c.rgb()) < 128; };
    // The title's text runs upwards: taller than wide.
    QRect inked;
    for (int y = chart.countTitle.top(); y <= chart.countTitle.bottom(); ++y) {
      for (int x = chart.countTitle.left(); x <= chart.countTitle.right(); ++x) {
        if (dark(image.pixelColor(x, y))) inked |= QRect(x, y, 1, 1);
      }
    }
    EXPECT_GT(count(chart.countTitle, dark), 40);
    EXPECT_GT(inked.height(), 2 * inked.width());
    // The legend: a swatch of the bars' colour, one of the band's and words beside them.
    EXPECT_GE(count(chart.legend, [](QColor c) { return c == kBar; }), 100);
    EXPECT_GE(count(chart.legend, [](QColor c) { return c == QColor(0xe8, 0xf0, 0xf8); }), 100);
    EXPECT_GT(count(chart.legend, dark), 100);
  }
}

TEST_F(TimelineTest, ALongSpanHasRoundLongerBarsThatKeepEveryAlarm) {
  // Three more days, with an alarm at a known time on the last.
  const QByteArray jpeg = test::seededJpeg(2);
  const QDateTime late(QDate(2024, 3, 8), QTime(18, 44, 0));
  ASSERT_TRUE(rec_.first(late.addSecs(-60), jpeg));
  ASSERT_TRUE(rec_.alarm(late, 60, jpeg));
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec_.db(), 1, INT_MAX, times), QString());
  const TimelineChart chart = layoutTimeline(times, QSize(1200, 400));
  EXPECT_GT(chart.minutesPerBar, 1);
  EXPECT_EQ(60 * 24 % chart.minutesPerBar, 0) << chart.minutesPerBar;  // bars fit in a day
  EXPECT_EQ(chart.startMinute % chart.minutesPerBar, 0);
  EXPECT_LE(int(chart.bars.size()) * 2, chart.plot.width());
  EXPECT_EQ(std::accumulate(chart.bars.begin(), chart.bars.end(), 0), 5);
  // The bar under the late alarm's place on the axis holds it.
  const double x = chart.xOf(wall(late));
  int hit = -1;
  for (int i = 0; i < int(chart.bars.size()); ++i) {
    const QRect r = chart.barRect(i);
    if (x >= r.left() && x < r.left() + double(chart.plot.width()) / chart.bars.size()) hit = i;
  }
  ASSERT_GE(hit, 0);
  EXPECT_EQ(chart.bars[size_t(hit)], 1);
}

TEST_F(TimelineTest, WritesAPngAndRefusesBadInputWithoutAFile) {
  const QString out = rec_.path("timeline.png");
  const TimelineResult r = exportTimeline(rec_.db(), out, 1, INT_MAX, {}, QSize(900, 300));
  ASSERT_EQ(r.error, QString());
  EXPECT_EQ(r.alarms, 4);
  EXPECT_EQ(r.minutesPerBar, 1);
  const QImage image(out);
  EXPECT_EQ(image.size(), QSize(900, 300));
  EXPECT_EQ(entriesOf(rec_.folder()), (QStringList{"timeline.png", "录像"}));

  TableDatabase other;
  const QString otherPath = rec_.path("other.edb");
  ASSERT_TRUE(other.create(otherPath, {test::textField("name", 10)}));
  ASSERT_TRUE(other.open(otherPath));
  const QString fresh = rec_.path("fresh.png");
  struct Case {
    const char* name;
    TableDatabase* db;
    QString output;
    int from, to;
    const char* says;
  } cases[] = {
      {"from after to", &rec_.db(), fresh, 3, 2, "after"},
      {"span of a quiet row", &rec_.db(), fresh, 2, 2, "no picture rows"},
      {"not a recording", &other, fresh, 1, INT_MAX, "not a recording"},
      {"unwritable place", &rec_.db(), "/proc/movarix-timeline.png", 1, INT_MAX, "cannot write"},
      {"folder missing", &rec_.db(), rec_.path("no/t.png"), 1, INT_MAX, "does not exist"},
  };
  const QStringList before = entriesOf(rec_.folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(exportTimeline(*c.db, c.output, c.from, c.to).error.contains(c.says));
    EXPECT_EQ(entriesOf(rec_.folder()), before);
  }
}

TEST(TimelineDates, UnreadableDatesAreCountedNotDrawn) {
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(3);
  const QDateTime t(QDate(2024, 3, 5), QTime(9, 0, 0));
  ASSERT_TRUE(rec.first(t, jpeg));
  ASSERT_TRUE(rec.alarm(t.addSecs(90), 90, jpeg));
  ASSERT_TRUE(rec.db().addRecord());  // an alarm row with a date no clock gives
  ASSERT_TRUE(rec.db().writeField(kIndicatorField, FieldValue::ofText("1")));
  ASSERT_TRUE(rec.db().writeField(kDateField, FieldValue::ofText("2024年2月30日")));
  ASSERT_TRUE(rec.db().writeField(kDurationField, FieldValue::ofText("95")));
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec.db(), 1, INT_MAX, times), QString());
  EXPECT_EQ(times.alarmSeconds, std::vector<std::int64_t>{wall(t.addSecs(90))});
  EXPECT_EQ(times.undatedAlarms, 1);
  EXPECT_EQ(times.lastSeconds, wall(t.addSecs(90)));
}

}  // namespace
}  // namespace movarix

namespace movarix {
namespace {

TEST(TimelineRecorded, TimeWithoutRowsReadsDifferentlyFromQuietRecording) {
  // Two recordings of five minutes, a row a second, 09:00–09:04:59 and 09:20–09:24:59, with one
  // alarm at 09:01:30.
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(5);
  for (const QTime start : {QTime(9, 0, 0), QTime(9, 20, 0)}) {
    const QDateTime t(QDate(2024, 3, 5), start);
    ASSERT_TRUE(rec.first(t, jpeg));
    for (int s = 1; s < 300; ++s) {
      ASSERT_TRUE(s == 90 && start.minute() == 0 ? rec.alarm(t.addSecs(s), s, jpeg)
                                                 : rec.quiet(t.addSecs(s), s));
    }
  }
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec.db(), 1, INT_MAX, times), QString());
  const std::int64_t nine = wall(QDateTime(QDate(2024, 3, 5), QTime(9, 0, 0)));
  EXPECT_EQ(times.recorded, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                {nine, nine + 299}, {nine + 1200, nine + 1499}}));
  const TimelineChart chart = layoutTimeline(times, QSize(800, 300));
  const QImage image = drawTimeline(chart, times);
  const int y = chart.plot.bottom() - 10;
  const auto colourAt = [&](int minutesAfterNine) {
    return image.pixelColor(int(chart.xOf(nine + minutesAfterNine * 60 + 30)), y);
  };
  EXPECT_EQ(colourAt(1), kBar);
  const QColor recording = colourAt(3);
  EXPECT_NE(recording, QColor(Qt::white));
  EXPECT_NE(recording, kBar);
  EXPECT_EQ(colourAt(10), QColor(Qt::white));
  EXPECT_EQ(colourAt(22), recording);
}

}  // namespace
}  // namespace movarix
