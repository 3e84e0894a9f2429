#pragma once
// Timeline picture: the alarms of a span of a recording database as a bar chart over wall-clock
// time, so that a user sees at a glance when things happened.
//
// An alarm is a picture row that is not the first of its recording: 指示 "1" with a 时长 (the
// first-frame row of each recording has none and only shows the room at the start). Its time is
// its 日期, the local wall clock to the second, so the axis reads like the clock the user saw.
// The chart covers the earliest to the latest 日期 of all rows in the span, quiet rows
// included; each bar counts the alarms of one minute, or of several when the span has more
// minutes than the picture has room for bars (the chart's title and legend then say how many).
// A short span is not stretched over the whole width: the axis shows at least kMinTimelineBars
// bars from a round clock time, so that a recording of seconds is one narrow bar among the
// minutes around it.
//
// Only the indicator, date and the presence of the duration are read, never the pictures.
// Drawing needs a QGuiApplication (fonts).

#include <QImage>
#include <QRect>
#include <QString>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "exports/export_common.h"
#include "recording/recording_reader.h"
#include "recording/table_database.h"

namespace movarix {

// What the chart is made from, collected from the rows of a span by the recording's reader.
struct AlarmTimes : RecordedTimes {
  RecordSpan span;
};

// Reads the span's rows of the current database of db. The error text (see resolveSpan; also a
// span without picture rows or without a readable date), or empty.
QString collectAlarmTimes(TableDatabase& db, int from, int to, AlarmTimes& times,
                          const ExportProgress& progress = {});

// The fewest bars a chart shows: half an hour for a recording of minutes or seconds.
inline constexpr int kMinTimelineBars = 30;

// How the time axis is cut into bars.
struct TimelineBuckets {
  std::int64_t startMinute = 0;  // the first bar's first minute (local seconds / 60)
  int minutesPerBar = 1;
  int count = 0;
};

// The alarms of times in each of the buckets' bars (count entries): what the chart draws, and
// what the page shows as its bars a minute.
std::vector<int> countAlarms(const AlarmTimes& times, const TimelineBuckets& buckets);

// The bars for the local times firstSeconds..lastSeconds with room for at most maxBars: the
// shortest round length (1, 2, 5, 10, 15, 30 minutes, 1, 2, 3, 6, 12 hours, days…) that needs
// no more than maxBars bars, the first bar on a multiple of it, and at least kMinTimelineBars
// bars (where maxBars allows), the first then on a multiple of five bars.
TimelineBuckets timelineBuckets(std::int64_t firstSeconds, std::int64_t lastSeconds, int maxBars);

// The chart's numbers and where its parts go in a picture of a given size.
struct TimelineChart {
  QSize size;
  QRect plot;                    // the bars' area; time runs left to right
  QRect countTitle;              // the count axis's title, written upwards left of its numbers
  QRect legend;                  // what a bar and the pale band stand for, above the plot
  std::int64_t startMinute = 0;  // the first bar's first minute (local seconds / 60)
  int minutesPerBar = 1;
  std::vector<int> bars;  // alarms per bar
  int maxCount = 0;       // the tallest bar
  int scaleMax = 1;       // the count at the top of the plot (1, 2, 5, 10 …)
  // The bar's rectangle in the picture (zero height for a bar without alarms).
  QRect barRect(int index) const;
  // The horizontal position of a local time in seconds on the time axis.
  double xOf(std::int64_t localSeconds) const;
};

// Lays the chart out in a picture of the given size (at least 320 x 200).
TimelineChart layoutTimeline(const AlarmTimes& times, QSize size);

// Draws the chart: bars over a pale band where recording was on, a labelled time axis with the
// dates, a count axis and a title.
QImage drawTimeline(const TimelineChart& chart, const AlarmTimes& times);

struct TimelineResult {
  QString error;  // empty on success; otherwise one line saying what went wrong
  int alarms = 0;
  int undatedAlarms = 0;
  int minutesPerBar = 0;
};

inline constexpr int kTimelineWidth = 1600;
inline constexpr int kTimelineHeight = 480;

// Collects, lays out and draws the chart of records from..to (to = INT_MAX: to the last) and
// writes it as a PNG file to outputPath, which is replaced only when the whole picture is
// written; on failure no file is left at outputPath or beside it.
TimelineResult exportTimeline(TableDatabase& db, const QString& outputPath, int from = 1,
                              int to = INT_MAX, const ExportProgress& progress = {},
                              QSize size = QSize(kTimelineWidth, kTimelineHeight));

}  // namespace movarix
