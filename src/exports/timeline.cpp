#include "exports/timeline.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "recording/recording_store.h"

namespace movarix {
namespace {

// Room around the plot for the title and the legend (top), the count axis's title and labels
// (left) and two lines of time labels (bottom).
constexpr int kLeft = 84, kRight = 28, kTop = 68, kBottom = 58;
constexpr int kTitleTop = 6, kLegendTop = 36, kLineHeight = 24, kSwatch = 14;
// Bars narrower than this would merge into a grey band; the span is then split into fewer,
// longer bars.
constexpr int kMinBarPixels = 2;
// Time labels need about this much room each.
constexpr int kMinLabelPixels = 90;
constexpr int kMinutesPerDay = 1440;

const QColor kBarColour(0xc8, 0x3c, 0x2a);
const QColor kGridColour(0xe2, 0xe2, 0xe2);
const QColor kRecordedColour(0xe8, 0xf0, 0xf8);
const QColor kAxisColour(0x40, 0x40, 0x40);

// Bar and tick lengths in minutes that fall on round clock times.
const int kRoundMinutes[] = {1,   2,   5,    10,   15,    30,    60,    120,  180,
                             360, 720, 1440, 2880, 10080, 20160, 43200, 86400};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The smallest round length (in minutes) that splits `minutes` into at most `maxParts` parts.
std::int64_t roundLength(std::int64_t minutes, std::int64_t maxParts) {
  maxParts = std::max<std::int64_t>(maxParts, 1);
  for (const int m : kRoundMinutes) {
    if ((minutes + m - 1) / m <= maxParts) return m;
  }
  const std::int64_t days = (minutes + maxParts * kMinutesPerDay - 1) / (maxParts * kMinutesPerDay);
  return days * kMinutesPerDay;
}

// The smallest round length at or above minutes that is a multiple of perBar.
std::int64_t roundMultiple(std::int64_t minutes, std::int64_t perBar) {
  for (const int m : kRoundMinutes) {
    if (m >= minutes && m % perBar == 0) return m;
  }
  return minutes;
}

// 1, 2, 5, 10, 20, 50 … : the smallest at or above n.
int roundCeiling(int n) {
  int step = 1;
  for (;;) {
    for (const int f : {1, 2, 5}) {
      if (std::int64_t(f) * step >= n) return f * step;
    }
    if (step > INT_MAX / 100) return n;
    step *= 10;
  }
}

// The wall clock of a local-seconds value: the seconds count it as if it were UTC.
QDateTime wallClock(std::int64_t localSeconds) {
  return QDateTime::fromSecsSinceEpoch(localSeconds, Qt::UTC);
}

// "1分钟", "15分钟", "2小时", "1天": how long a bar is.
QString barLengthText(int minutes) {
  if (minutes % kMinutesPerDay == 0) return QStringLiteral("%1天").arg(minutes / kMinutesPerDay);
  if (minutes % 60 == 0) return QStringLiteral("%1小时").arg(minutes / 60);
  return QStringLiteral("%1分钟").arg(minutes);
}

QString perBarText(int minutes) {
  if (minutes == 1) return QStringLiteral("每分钟报警次数");
  if (minutes % kMinutesPerDay == 0) {
    return minutes == kMinutesPerDay
               ? QStringLiteral("每天报警次数")
               : QStringLiteral("每%1天报警次数").arg(minutes / kMinutesPerDay);
  }
  if (minutes % 60 == 0) {
    return minutes == 60 ? QStringLiteral("每小时报警次数")
                         : QStringLiteral("每%1小时报警次数").arg(minutes / 60);
  }
  return QStringLiteral("每%1分钟报警次数").arg(minutes);
}

}  // namespace

QString collectAlarmTimes(TableDatabase& db, int from, int to, AlarmTimes& times,
                          const ExportProgress& progress) {
  times = AlarmTimes{};
  if (QString error = resolveSpan(db, from, to, times.span); !error.isEmpty()) return error;
  const RecordSpan span = times.span;
  const bool read = readRecordedTimes(db, span.first, span.last, times, [&](std::int64_t visited) {
    if (progress) progress(visited, span.rows());
  });
  if (!read) return QStringLiteral("cannot read the recording: %1").arg(db.errorText());
  if (times.pictureRows == 0) {
    return QStringLiteral("no picture rows in records %1 to %2").arg(span.first).arg(span.last);
  }
  if (!times.dated) {
    return QStringLiteral("no row in records %1 to %2 has a readable date")
        .arg(span.first)
        .arg(span.last);
  }
  if (progress) progress(span.rows(), span.rows());
  return {};
}

QRect TimelineChart::barRect(int index) const {
  const int count = int(bars.size());
  if (index < 0 || index >= count) return {};
  const double step = double(plot.width()) / count;
  const int x0 = plot.left() + int(std::lround(index * step));
  int x1 = plot.left() + int(std::lround((index + 1) * step));
  if (x1 - x0 >= 4) --x1;  // a gap between bars wide enough to have one
  const int value = bars[size_t(index)];
  int height = maxCount > 0 ? int(std::lround(double(value) / scaleMax * plot.height())) : 0;
  if (value > 0) height = std::max(height, 2);  // a single alarm stays visible
  return QRect(x0, plot.bottom() + 1 - height, std::max(x1 - x0, 1), height);
}

double TimelineChart::xOf(std::int64_t localSeconds) const {
  const double minutes = double(bars.size()) * minutesPerBar;
  return plot.left() + (double(localSeconds) / 60.0 - double(startMinute)) / minutes * plot.width();
}

std::vector<int> countAlarms(const AlarmTimes& times, const TimelineBuckets& buckets) {
  const std::int64_t perBar = std::max(buckets.minutesPerBar, 1);
  const std::int64_t count = std::max(buckets.count, 0);
  std::vector<int> bars(size_t(count), 0);
  for (const std::int64_t seconds : times.alarmSeconds) {
    // An alarm before the first bar lies at a negative distance, which floorDiv keeps negative.
    const std::int64_t index = floorDiv(floorDiv(seconds, 60) - buckets.startMinute, perBar);
    if (index >= 0 && index < count) ++bars[size_t(index)];
  }
  return bars;
}

TimelineBuckets timelineBuckets(std::int64_t firstSeconds, std::int64_t lastSeconds, int maxBars) {
  const std::int64_t firstMinute = floorDiv(firstSeconds, 60);
  const std::int64_t lastMinute = std::max(floorDiv(lastSeconds, 60), firstMinute);
  const std::int64_t minutes = lastMinute - firstMinute + 1;
  const std::int64_t perBar = roundLength(minutes, maxBars);
  TimelineBuckets buckets;
  buckets.minutesPerBar = int(perBar);
  // Bars begin on round clock times (a five-minute bar at :00, :05 …; a day's at midnight).
  buckets.startMinute = floorDiv(firstMinute, perBar) * perBar;
  std::int64_t count = (lastMinute - buckets.startMinute) / perBar + 1;
  const int fewest = std::min(kMinTimelineBars, std::max(maxBars, 1));
  if (count < fewest) {
    // A short span sits in a longer axis that starts on a round time before it (a minute's bars
    // from :00, :05, :10 …), so that its bars keep the width of a minute among minutes.
    buckets.startMinute = floorDiv(firstMinute, roundMultiple(5 * perBar, perBar)) *
                          roundMultiple(5 * perBar, perBar);
    count = std::max<std::int64_t>((lastMinute - buckets.startMinute) / perBar + 1, fewest);
  }
  buckets.count = int(count);
  return buckets;
}

TimelineChart layoutTimeline(const AlarmTimes& times, QSize size) {
  TimelineChart chart;
  chart.size = size.expandedTo(QSize(320, 200));
  chart.plot =
      QRect(kLeft, kTop, chart.size.width() - kLeft - kRight, chart.size.height() - kTop - kBottom);
  chart.countTitle = QRect(4, chart.plot.top(), kLineHeight, chart.plot.height());
  chart.legend = QRect(kLeft, kLegendTop, chart.plot.width(), kLineHeight);
  const TimelineBuckets buckets =
      timelineBuckets(times.firstSeconds, times.lastSeconds, chart.plot.width() / kMinBarPixels);
  chart.minutesPerBar = buckets.minutesPerBar;
  chart.startMinute = buckets.startMinute;
  chart.bars = countAlarms(times, buckets);
  chart.maxCount = chart.bars.empty() ? 0 : *std::max_element(chart.bars.begin(), chart.bars.end());
  chart.scaleMax = roundCeiling(std::max(chart.maxCount, 1));
  return chart;
}

QImage drawTimeline(const TimelineChart& chart, const AlarmTimes& times) {
  QImage image(chart.size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  const QFontMetrics metrics(font);
  const QRect plot = chart.plot;

  // Title: what a bar counts, the span and the total.
  QFont titleFont = font;
  titleFont.setPixelSize(16);
  titleFont.setBold(true);
  p.setFont(titleFont);
  p.setPen(kAxisColour);
  p.drawText(QRect(kLeft, kTitleTop, plot.width(), kLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
             perBarText(chart.minutesPerBar));
  p.setFont(font);
  QString summary = QStringLiteral("%1 至 %2    共 %3 次报警")
                        .arg(dateTimeText(wallClock(times.firstSeconds)),
                             dateTimeText(wallClock(times.lastSeconds)))
                        .arg(times.alarmSeconds.size() + size_t(times.undatedAlarms));
  if (times.undatedAlarms > 0) {
    summary += QStringLiteral("（%1 次日期不明，未画出）").arg(times.undatedAlarms);
  }
  p.drawText(QRect(kLeft, kTitleTop, plot.width(), kLineHeight), Qt::AlignRight | Qt::AlignVCenter,
             summary);

  // The count axis's title, upwards beside its numbers.
  p.save();
  p.translate(chart.countTitle.left(), chart.countTitle.bottom());
  p.rotate(-90);
  p.drawText(QRect(0, 0, chart.countTitle.height(), chart.countTitle.width()), Qt::AlignCenter,
             QStringLiteral("报警次数"));
  p.restore();

  // Recording on: a pale band over its seconds, so that a minute without alarms while recording
  // reads differently from a minute in which nothing was recorded.
  for (const auto& [first, last] : times.recorded) {
    const int x0 = int(std::floor(chart.xOf(first)));
    const int x1 = int(std::ceil(chart.xOf(last + 1)));
    p.fillRect(QRect(x0, plot.top(), std::max(x1 - x0, 1), plot.height()).intersected(plot),
               kRecordedColour);
  }
  // Legend: a swatch and its words for the bars and for the band.
  // The words shorten where the picture is too narrow for them.
  QString barWords =
      QStringLiteral("报警次数（每根柱 %1）").arg(barLengthText(chart.minutesPerBar));
  const QString bandWords = QStringLiteral("录像时段");
  const auto legendWidth = [&] {
    return 2 * (kSwatch + 6) + metrics.horizontalAdvance(barWords) + 24 +
           metrics.horizontalAdvance(bandWords);
  };
  if (legendWidth() > chart.legend.width()) barWords = QStringLiteral("报警次数");
  int legendX = chart.legend.left();
  const int swatchY = chart.legend.top() + (chart.legend.height() - kSwatch) / 2;
  p.setPen(kAxisColour);
  for (const auto& [colour, words] :
       {std::pair{kBarColour, barWords}, std::pair{kRecordedColour, bandWords}}) {
    p.fillRect(QRect(legendX, swatchY, kSwatch, kSwatch), colour);
    p.drawRect(QRect(legendX, swatchY, kSwatch - 1, kSwatch - 1));
    const int width = metrics.horizontalAdvance(words);
    p.drawText(QRect(legendX + kSwatch + 6, chart.legend.top(), width + 2, chart.legend.height()),
               Qt::AlignLeft | Qt::AlignVCenter, words);
    legendX += kSwatch + 6 + width + 24;
  }

  // Count axis: grid lines at round counts.
  const int steps = chart.scaleMax <= 5 ? chart.scaleMax : 5;
  for (int i = 0; i <= steps; ++i) {
    const int value = int(std::lround(double(chart.scaleMax) * i / steps));
    const int y = plot.bottom() - int(std::lround(double(plot.height()) * i / steps));
    p.setPen(i == 0 ? kAxisColour : kGridColour);
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(kAxisColour);
    p.drawText(QRect(0, y - 10, kLeft - 8, 20), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(value));
  }

  for (int i = 0; i < int(chart.bars.size()); ++i) {
    if (chart.bars[size_t(i)] > 0) p.fillRect(chart.barRect(i), kBarColour);
  }

  // Time axis: ticks at round clock times, the time under each and the date under the first
  // tick and wherever the date changes.
  const std::int64_t spanMinutes = std::int64_t(chart.bars.size()) * chart.minutesPerBar;
  const std::int64_t tick = std::max<std::int64_t>(
      roundLength(spanMinutes, plot.width() / kMinLabelPixels), chart.minutesPerBar);
  p.setPen(kAxisColour);
  p.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
  QDate lastLabelDate;
  for (std::int64_t minute = floorDiv(chart.startMinute + tick - 1, tick) * tick;
       minute <= chart.startMinute + spanMinutes; minute += tick) {
    const int x = int(std::lround(chart.xOf(minute * 60)));
    p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 5);
    const QDateTime at = wallClock(minute * 60);
    const QRect line1(x - kMinLabelPixels / 2, plot.bottom() + 7, kMinLabelPixels,
                      metrics.height());
    const QRect line2 = line1.translated(0, metrics.height() + 2);
    const QString date = QStringLiteral("%1月%2日").arg(at.date().month()).arg(at.date().day());
    if (tick < kMinutesPerDay) {
      p.drawText(line1, Qt::AlignHCenter | Qt::AlignTop,
                 at.time().toString(QStringLiteral("HH:mm")));
      if (at.date() != lastLabelDate) p.drawText(line2, Qt::AlignHCenter | Qt::AlignTop, date);
    } else {
      p.drawText(line1, Qt::AlignHCenter | Qt::AlignTop, date);
      if (at.date().year() != lastLabelDate.year()) {
        p.drawText(line2, Qt::AlignHCenter | Qt::AlignTop, QString::number(at.date().year()));
      }
    }
    lastLabelDate = at.date();
  }
  p.end();
  return image;
}

TimelineResult exportTimeline(TableDatabase& db, const QString& outputPath, int from, int to,
                              const ExportProgress& progress, QSize size) {
  TimelineResult result;
  AlarmTimes times;
  result.error = collectAlarmTimes(db, from, to, times, progress);
  if (!result.error.isEmpty()) return result;
  const TimelineChart chart = layoutTimeline(times, size);
  const QImage image = drawTimeline(chart, times);

  PendingOutput output(outputPath);
  if (result.error = output.begin(); !result.error.isEmpty()) return result;
  if (!image.save(output.file(), "PNG")) {
    result.error =
        QStringLiteral("cannot write %1: %2").arg(outputPath, output.file()->errorString());
    return result;
  }
  if (result.error = output.commit(); !result.error.isEmpty()) return result;
  result.alarms = int(times.alarmSeconds.size());
  result.undatedAlarms = times.undatedAlarms;
  result.minutesPerBar = chart.minutesPerBar;
  return result;
}

}  // namespace movarix
