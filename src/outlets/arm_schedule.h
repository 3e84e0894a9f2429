#pragma once
// The weekly times at which alarms are pushed (`armSchedule`), in a time zone's wall-clock time:
// ranges of weekdays with a time of day each, separated by commas, e.g.
//   mon-fri 08:30-17:30, sat-sun 00:00-24:00
//   fri 22:00-06:00              (from Friday 22:00 to Saturday 06:00)
// Days are mon tue wed thu fri sat sun, alone or as a range (fri-mon wraps over the weekend);
// times are HH:MM from 00:00 to 24:00. A range whose end is not after its start ends on the
// next day. Letters may be of either case.
//
// Daylight saving: each range starts and ends at an instant, found from its wall-clock time on
// its day. A time that does not exist that day (skipped when the clocks go forward) means the
// instant the clocks jump; a time that exists twice (when they go back) means its first
// occurrence. So a range never flips on and off within the repeated hour, and "sun 02:30-05:00"
// on the day the clocks go forward at 02:00 starts at 03:00.
//
// A value type: any thread; queries change nothing.

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace movarix {

class ArmSchedule {
 public:
  struct Range {
    int firstDay = 1;     // 1 = Monday ... 7 = Sunday, as QDate::dayOfWeek
    int lastDay = 1;      // may be before firstDay: the days wrap over Sunday
    int startMinute = 0;  // 0 ... 1439
    int endMinute = 0;    // 1 ... 1440; not after startMinute: ends on the next day
  };

  // The schedule written in text, in zone's wall-clock time (the system's zone by default).
  // Nothing when the text is not a schedule; then *error (when given) holds one line saying
  // what is wrong and where, e.g. `armSchedule: "mon-fry 08:30-17:30": "fry" is not a day
  // (mon tue wed thu fri sat sun)`.
  static std::optional<ArmSchedule> parse(const QString& text, QString* error = nullptr,
                                          const QTimeZone& zone = QTimeZone::systemTimeZone());

  // Whether alarms are pushed at the instant `when` (of any time spec).
  bool armedAt(const QDateTime& when) const;

  // The first instant after `when` at which armedAt gives another answer, in the schedule's
  // zone; an invalid QDateTime when the answer never changes (every hour armed, or none).
  QDateTime nextChange(const QDateTime& when) const;

  const std::vector<Range>& ranges() const { return ranges_; }
  const QTimeZone& zone() const { return zone_; }

 private:
  ArmSchedule(std::vector<Range> ranges, const QTimeZone& zone)
      : ranges_(std::move(ranges)), zone_(zone) {}

  // The instant at which the wall-clock `minute` (0 ... 1440) of `day` happens, as the header
  // says for times skipped or repeated; milliseconds since the epoch.
  qint64 instantOf(const QDate& day, int minute) const;
  // Calls visit(start, end) for each range's span that begins on a day from `first` to `last`.
  template <typename Visit>
  void forEachSpan(const QDate& first, const QDate& last, Visit visit) const;

  std::vector<Range> ranges_;
  QTimeZone zone_;
};

}  // namespace movarix
