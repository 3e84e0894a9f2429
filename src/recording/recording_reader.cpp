#include "recording/recording_reader.h"

#include <QByteArray>
#include <algorithm>

#include "recording/recording_store.h"

namespace movarix {
namespace {

// QDate's Julian day of 1970-01-01, where localSecondsOfDateText counts from.
constexpr std::int64_t kJulianDayOf1970 = 2440588;
// Looking for a readable 日期 from a record on, at most this many rows are read: a row whose
// date cannot be read is rare (another program's rows), a run of them longer than this rarer.
constexpr int kDateProbeRows = 64;
// How often readRecordedTimes tells its progress.
constexpr std::int64_t kProgressRows = 4096;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

// The first readable 日期 at or after record `from`, within kDateProbeRows rows and not past
// `last`; nullopt for none. Reads the texts only, never a picture.
std::optional<std::int64_t> dateFrom(TableDatabase& db, int from, int last) {
  std::optional<std::int64_t> found;
  const int to = int(std::min<std::int64_t>(last, std::int64_t(from) + kDateProbeRows - 1));
  db.scanFields(from, to, {kDateField}, {}, [&](const TableDatabase::ScanRow& row) {
    found = localSecondsOfDateText(row.texts[0]);
    return !found;
  });
  return found;
}

// The first record in low..high (high = count + 1 for none) whose date is at or after
// `seconds`, rows being in time order. A row without a readable date counts as earlier.
int firstRecordAtOrAfter(TableDatabase& db, int low, int high, std::int64_t seconds) {
  const int count = db.recordCount();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const std::optional<std::int64_t> at = dateFrom(db, middle, count);
    if (at && *at >= seconds) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

bool isPictureRow(QByteArrayView indicatorUtf8) { return indicatorUtf8 == QByteArrayView("1"); }

bool isPictureRow(const QString& indicator) { return indicator == kPictureRowMark; }

std::optional<std::int64_t> localSecondsOfDateText(QByteArrayView text) {
  const std::optional<DateTimeFields> f = readDateTimeText(text);
  if (!f) return std::nullopt;
  return daysFromCivil(f->year, unsigned(f->month), unsigned(f->day)) * kSecondsPerDay +
         f->hour * 3600 + f->minute * 60 + f->second;
}

std::int64_t dayStartSeconds(QDate day) {
  return (day.toJulianDay() - kJulianDayOf1970) * kSecondsPerDay;
}

QDate dayOfLocalSeconds(std::int64_t seconds) {
  const std::int64_t days =
      seconds / kSecondsPerDay - ((seconds % kSecondsPerDay != 0) && seconds < 0);
  return QDate::fromJulianDay(days + kJulianDayOf1970);
}

bool readRecordedTimes(TableDatabase& db, int first, int last, RecordedTimes& times,
                       const std::function<void(std::int64_t visited)>& progress) {
  times = RecordedTimes{};
  // Rows of the same second share their date text: it is parsed once per second, not per row.
  QByteArray lastDate;
  std::optional<std::int64_t> lastSeconds;
  std::int64_t visited = 0;
  return db.scanFields(first, last, {kIndicatorField, kDateField}, {kDurationField},
                       [&](const TableDatabase::ScanRow& row) {
                         const QByteArrayView date = row.texts[1];
                         if (date != QByteArrayView(lastDate)) {
                           lastDate = date.toByteArray();
                           lastSeconds = localSecondsOfDateText(date);
                           if (lastSeconds) {
                             const std::int64_t at = *lastSeconds;
                             times.firstSeconds =
                                 times.dated ? std::min(times.firstSeconds, at) : at;
                             times.lastSeconds = times.dated ? std::max(times.lastSeconds, at) : at;
                             times.dated = true;
                             auto& recorded = times.recorded;
                             if (!recorded.empty() && at >= recorded.back().first &&
                                 at - recorded.back().second <= kRecordedGapSeconds) {
                               recorded.back().second = std::max(recorded.back().second, at);
                             } else {
                               recorded.push_back({at, at});
                             }
                           }
                         }
                         if (isPictureRow(row.texts[0])) {
                           ++times.pictureRows;
                           if (isAlarmRow(row.texts[0], row.present[0])) {
                             if (lastSeconds) {
                               times.alarmSeconds.push_back(*lastSeconds);
                               times.alarmRecords.push_back(row.number);
                             } else {
                               ++times.undatedAlarms;
                             }
                           }
                         }
                         if (progress && ++visited % kProgressRows == 0) progress(visited);
                         return true;
                       });
}

DayRecords recordsOfDay(TableDatabase& db, QDate day) {
  const int count = db.recordCount();
  const std::int64_t start = dayStartSeconds(day);
  DayRecords records;
  records.first = firstRecordAtOrAfter(db, 1, count + 1, start);
  records.last = firstRecordAtOrAfter(db, records.first, count + 1, start + kSecondsPerDay) - 1;
  return records;
}

std::vector<QDate> recordedDays(TableDatabase& db, int maxDays) {
  const int count = db.recordCount();
  std::vector<QDate> found;
  int record = 1;
  while (record <= count && int(found.size()) < maxDays) {
    const std::optional<std::int64_t> at = dateFrom(db, record, count);
    if (!at) {
      record += kDateProbeRows;
      continue;
    }
    const QDate day = dayOfLocalSeconds(*at);
    if (std::find(found.begin(), found.end(), day) == found.end()) found.push_back(day);
    // The next day's first row; always past this record, so a clock set back cannot loop.
    record = firstRecordAtOrAfter(db, record + 1, count + 1, dayStartSeconds(day.addDays(1)));
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  return found;
}

std::vector<AlarmMoment> alarmMomentsOfDay(const RecordedTimes& times, QDate day) {
  const std::int64_t start = dayStartSeconds(day);
  std::vector<AlarmMoment> moments;
  moments.reserve(times.alarmSeconds.size());
  for (size_t i = 0; i < times.alarmSeconds.size(); ++i) {
    const std::int64_t at = times.alarmSeconds[i];
    if (at < start || at >= start + kSecondsPerDay) continue;
    moments.push_back({times.alarmRecords[i], at * 1000});
  }
  return moments;
}

bool readDayAlarms(TableDatabase& db, QDate day, std::int64_t gapMs, DayAlarms& alarms) {
  alarms = DayAlarms{};
  alarms.records = recordsOfDay(db, day);
  if (!db.errorText().isEmpty()) return false;
  if (alarms.records.empty()) return true;
  if (!readRecordedTimes(db, alarms.records.first, alarms.records.last, alarms.times)) {
    return false;
  }
  alarms.moments = alarmMomentsOfDay(alarms.times, day);
  alarms.episodes = groupAlarmEpisodes(alarms.moments, gapMs);
  return true;
}

}  // namespace movarix
