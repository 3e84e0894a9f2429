#pragma once
// The one reader of a recording for everything that reads one back (the player, the exports, the
// page): which row is a picture row and which an alarm, the wall-clock time of a row's date text,
// the rows' times and alarms of a span read in one pass, the records of a day found by a binary
// search over the dates, and a day's alarm episodes.

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "recording/alarm_episodes.h"
#include "recording/table_database.h"

namespace movarix {

inline constexpr std::int64_t kSecondsPerDay = 86400;
// Rows come ten a second while recording; a longer silence means recording was off.
inline constexpr std::int64_t kRecordedGapSeconds = 5;

// A picture row carries the picture mark in its 指示 (the first row of a recording and each
// alarm row); a quiet row leaves it empty.
bool isPictureRow(QByteArrayView indicatorUtf8);
bool isPictureRow(const QString& indicator);
// An alarm row is a picture row with a 时长: the first row of each recording has none and only
// shows the room at the start.
inline bool isAlarmRow(QByteArrayView indicatorUtf8, bool hasDuration) {
  return hasDuration && isPictureRow(indicatorUtf8);
}

// The local date-time of a date text as the recording writes it ("2024年3月5日14时7分9秒",
// trailing zero parts left out) as seconds since 1970-01-01 00:00 of the same clock, counting
// every day as 86,400 s: the wall clock as the user read it, without a time zone. nullopt where
// readDateTimeText (recording/recording_store.h) reads no date.
std::optional<std::int64_t> localSecondsOfDateText(QByteArrayView utf8);
// The first second of a day and the day of a second, on the clock of localSecondsOfDateText.
std::int64_t dayStartSeconds(QDate day);
QDate dayOfLocalSeconds(std::int64_t seconds);

// The times of the rows of a span and its alarms, read in one pass.
struct RecordedTimes {
  bool dated = false;             // some row of the span has a readable 日期
  std::int64_t firstSeconds = 0;  // earliest and latest 日期 of the span's rows, as returned
  std::int64_t lastSeconds = 0;   // by localSecondsOfDateText
  std::vector<std::int64_t> alarmSeconds;  // one entry per alarm, in record order
  std::vector<int> alarmRecords;           // the record number of each entry of alarmSeconds
  // The times during which rows were written (recording was on), as [first, last] pairs of
  // local seconds in record order; rows less than kRecordedGapSeconds apart share a pair.
  std::vector<std::pair<std::int64_t, std::int64_t>> recorded;
  int pictureRows = 0;
  int undatedAlarms = 0;  // alarms whose 日期 is unreadable: counted here, not listed
};

// Reads the indicator and date texts and the presence of the 时长 of records first..last of the
// current database of db, never a picture; the date text is parsed once for each second (rows of
// one second share it). progress, when given, is called now and then with the rows visited.
// false on a read failure (db.errorText() says why).
bool readRecordedTimes(TableDatabase& db, int first, int last, RecordedTimes& times,
                       const std::function<void(std::int64_t visited)>& progress = {});

// The records of one day, first..last (first > last for a day without rows).
struct DayRecords {
  int first = 1;
  int last = 0;
  bool empty() const { return first > last; }
};

// The records whose 日期 falls on the day, rows being in time order: two binary searches of a
// few dozen reads each. A row without a readable date counts as earlier than its neighbours.
DayRecords recordsOfDay(TableDatabase& db, QDate day);

// The days that have rows, newest first, at most maxDays of them; each day costs a binary search,
// never a scan of its rows.
std::vector<QDate> recordedDays(TableDatabase& db, int maxDays);

// The alarms of times that fall on the day (a row of another day among them, the clock set back,
// is left out), as moments in milliseconds for groupAlarmEpisodes.
std::vector<AlarmMoment> alarmMomentsOfDay(const RecordedTimes& times, QDate day);

// A day's alarms read once: its records, the times of its rows, its alarm moments and the
// episodes they make with the gap gapMs. false on a read failure (db.errorText() says why).
struct DayAlarms {
  DayRecords records;
  RecordedTimes times;
  std::vector<AlarmMoment> moments;
  std::vector<AlarmEpisode> episodes;  // oldest first
};
bool readDayAlarms(TableDatabase& db, QDate day, std::int64_t gapMs, DayAlarms& alarms);

}  // namespace movarix
