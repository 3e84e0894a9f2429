#include "outlets/arm_schedule.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace movarix {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr qint64 kMsPerMinute = 60 * 1000;
constexpr qint64 kMsPerDay = kMinutesPerDay * kMsPerMinute;
// Days looked at around an instant: a span starts at most one day before the day it ends on,
// and the wall-clock day of an instant is its UTC day give or take a day.
constexpr int kDaysBack = 2;
// A weekly schedule that changes at all changes within a week; a day either side for the zone.
constexpr int kDaysAhead = 9;

const std::array<QString, 7> kDayNames = {
    QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"), QStringLiteral("thu"),
    QStringLiteral("fri"), QStringLiteral("sat"), QStringLiteral("sun")};

// 1 = Monday ... 7 = Sunday, or 0 when the word is not a day.
int dayOf(const QString& word) {
  const auto found = std::find(kDayNames.begin(), kDayNames.end(), word.toLower());
  return found == kDayNames.end() ? 0 : static_cast<int>(found - kDayNames.begin()) + 1;
}

// Minutes since midnight of "HH:MM" (00:00 ... 24:00), or -1.
int minuteOf(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return -1;
  const int hour = match.captured(1).toInt();
  const int minute = match.captured(2).toInt();
  if (minute > 59 || hour > 24 || (hour == 24 && minute != 0)) return -1;
  return hour * 60 + minute;
}

bool dayIn(const ArmSchedule::Range& range, int day) {
  if (range.firstDay <= range.lastDay) return day >= range.firstDay && day <= range.lastDay;
  return day >= range.firstDay || day <= range.lastDay;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// One range, "days times"; the reason when it is not one.
std::optional<ArmSchedule::Range> parseRange(const QString& item, QString* reason) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList words = item.split(blanks, Qt::SkipEmptyParts);
  if (words.size() != 2) {
    *reason = QStringLiteral("a range is days and times, e.g. \"mon-fri 08:30-17:30\"");
    return std::nullopt;
  }
  ArmSchedule::Range range;
  const QStringList days = words[0].split(QLatin1Char('-'));
  if (days.size() > 2) {
    *reason = quoted(words[0]) + QStringLiteral(" is not a day or a range of days (e.g. mon-fri)");
    return std::nullopt;
  }
  for (const QString& day : days) {
    if (dayOf(day) == 0) {
      *reason = quoted(day) + QStringLiteral(" is not a day (mon tue wed thu fri sat sun)");
      return std::nullopt;
    }
  }
  range.firstDay = dayOf(days.front());
  range.lastDay = dayOf(days.back());
  const QStringList times = words[1].split(QLatin1Char('-'));
  if (times.size() != 2) {
    *reason = quoted(words[1]) + QStringLiteral(" is not a span of times (HH:MM-HH:MM)");
    return std::nullopt;
  }
  for (const QString& time : times) {
    if (minuteOf(time) < 0) {
      *reason = quoted(time) + QStringLiteral(" is not a time of day (HH:MM, 00:00 to 24:00)");
      return std::nullopt;
    }
  }
  range.startMinute = minuteOf(times[0]);
  range.endMinute = minuteOf(times[1]);
  if (range.startMinute == kMinutesPerDay) {
    *reason = QStringLiteral("a range cannot start at 24:00 (write 00:00 of the next day)");
    return std::nullopt;
  }
  if (range.endMinute == 0) range.endMinute = kMinutesPerDay;  // "22:00-00:00" ends at midnight
  return range;
}

}  // namespace

std::optional<ArmSchedule> ArmSchedule::parse(const QString& text, QString* error,
                                              const QTimeZone& zone) {
  const auto fail = [&](const QString& what) -> std::optional<ArmSchedule> {
    if (error) *error = QStringLiteral("armSchedule: ") + what;
    return std::nullopt;
  };
  if (!zone.isValid()) return fail(QStringLiteral("the time zone is not known"));
  if (text.trimmed().isEmpty()) {
    return fail(QStringLiteral("no range given (e.g. \"mon-fri 08:30-17:30\")"));
  }
  std::vector<Range> ranges;
  for (const QString& part : text.split(QLatin1Char(','))) {
    const QString item = part.simplified();
    if (item.isEmpty()) return fail(QStringLiteral("an empty range between commas"));
    QString reason;
    const std::optional<Range> range = parseRange(item, &reason);
    if (!range) return fail(quoted(item) + QStringLiteral(": ") + reason);
    ranges.push_back(*range);
  }
  if (error) error->clear();
  return ArmSchedule(std::move(ranges), zone);
}

qint64 ArmSchedule::instantOf(const QDate& day, int minute) const {
  // The wall-clock time read as if it were UTC, then moved by each offset in force around it;
  // an offset fits when the zone has it at the instant it gives.
  const qint64 wall =
      QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + minute * kMsPerMinute;
  const auto offsetAt = [&](qint64 msecs) {
    return qint64{zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC))} * 1000;
  };
  const qint64 before = offsetAt(wall - kMsPerDay);
  const qint64 after = offsetAt(wall + kMsPerDay);
  std::optional<qint64> earliest;
  for (const qint64 offset : {before, after}) {
    const qint64 instant = wall - offset;
    if (offsetAt(instant) == offset && (!earliest || instant < *earliest)) earliest = instant;
  }
  if (earliest) return *earliest;
  // Skipped by the clocks going forward: the instant they jump, which lies between the two
  // readings of the time.
  const qint64 low = wall - std::max(before, after);
  const QTimeZone::OffsetData jump =
      zone_.nextTransition(QDateTime::fromMSecsSinceEpoch(low, Qt::UTC));
  if (jump.atUtc.isValid()) return jump.atUtc.toMSecsSinceEpoch();
  return wall - before;
}

template <typename Visit>
void ArmSchedule::forEachSpan(const QDate& first, const QDate& last, Visit visit) const {
  for (QDate day = first; day <= last; day = day.addDays(1)) {
    for (const Range& range : ranges_) {
      if (!dayIn(range, day.dayOfWeek())) continue;
      const qint64 start = instantOf(day, range.startMinute);
      const qint64 end = range.endMinute > range.startMinute
                             ? instantOf(day, range.endMinute)
                             : instantOf(day.addDays(1), range.endMinute);
      if (start < end) visit(start, end);
    }
  }
}

bool ArmSchedule::armedAt(const QDateTime& when) const {
  const qint64 instant = when.toMSecsSinceEpoch();
  const QDate day = when.toTimeZone(zone_).date();
  bool armed = false;
  forEachSpan(day.addDays(-kDaysBack), day, [&](qint64 start, qint64 end) {
    armed = armed || (start <= instant && instant < end);
  });
  return armed;
}

QDateTime ArmSchedule::nextChange(const QDateTime& when) const {
  const qint64 instant = when.toMSecsSinceEpoch();
  const QDate day = when.toTimeZone(zone_).date();
  std::vector<std::pair<qint64, qint64>> spans;
  forEachSpan(day.addDays(-kDaysBack), day.addDays(kDaysAhead),
              [&](qint64 start, qint64 end) { spans.emplace_back(start, end); });
  const auto armed = [&](qint64 at) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return span.first <= at && at < span.second; });
  };
  // Beyond this the spans of later days, which are not gathered, could cover an edge.
  const qint64 known =
      QDateTime(day.addDays(kDaysAhead - 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  std::vector<qint64> edges;
  for (const auto& [start, end] : spans) {
    for (const qint64 edge : {start, end}) {
      if (edge > instant && edge < known) edges.push_back(edge);
    }
  }
  std::sort(edges.begin(), edges.end());
  const bool now = armed(instant);
  for (const qint64 edge : edges) {
    if (armed(edge) != now) return QDateTime::fromMSecsSinceEpoch(edge, zone_);
  }
  return {};
}

}  // namespace movarix
