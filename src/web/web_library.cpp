#include "web/web_library.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "exports/export_common.h"
#include "exports/timeline.h"
#include "picture/jpeg.h"
#include "recording/recording_store.h"
#include "recording/table_database.h"

namespace movarix {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// QDate's Julian day of 1970-01-01, where localSecondsOfDateText counts from.
constexpr std::int64_t kJulianDayOf1970 = 2440588;
// Looking for a readable 日期 from a record on, at most this many rows are read: a row whose
// date cannot be read is rare (another program's rows), a run of them longer than this rarer.
constexpr int kDateProbeRows = 64;
// A 时长 beyond a century is no elapsed recording time.
constexpr double kMaxElapsedSeconds = 100.0 * 365 * kSecondsPerDay;

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray kJpeg = QByteArrayLiteral("image/jpeg");

WebAnswer jsonAnswer(const QJsonObject& object, int status = 200) {
  return {status, kJson, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

WebAnswer errorAnswer(int status, const QString& text) {
  return jsonAnswer(QJsonObject{{QStringLiteral("error"), text}}, status);
}

// The ISO text of a wall-clock time counted as localSecondsOfDateText counts it.
QString isoOfLocalSeconds(std::int64_t seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

std::int64_t dayStartSeconds(QDate day) {
  return (day.toJulianDay() - kJulianDayOf1970) * kSecondsPerDay;
}

QDate dayOfLocalSeconds(std::int64_t seconds) {
  const std::int64_t days =
      seconds / kSecondsPerDay - ((seconds % kSecondsPerDay != 0) && seconds < 0);
  return QDate::fromJulianDay(days + kJulianDayOf1970);
}

// A connection of the call's own to the recording, read-only: nothing of the file, its WAL or
// its -shm changes, and a recording going on meanwhile goes on. The record count is the one at
// open, so each call sees the rows written until it began.
struct Reading {
  TableDatabase db;
  bool missing = false;  // no file at the path: nothing recorded yet
  QString error;         // the file is there but is no readable recording

  explicit Reading(const QString& path) {
    if (!QFileInfo(path).isFile()) {
      missing = true;
      return;
    }
    if (!db.openReadOnly(path)) {
      error = db.errorText();
      return;
    }
    if (QString reason; !hasRecordingFields(db, &reason)) error = reason;
  }
  bool ok() const { return !missing && error.isEmpty(); }
};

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
// `seconds`, rows being in time order: a binary search of a few dozen reads. A row without a
// readable date counts as earlier.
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

// A 时长 text as seconds; nullopt for an empty or unreadable one.
std::optional<double> elapsedOf(QByteArrayView text) {
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = QString::fromUtf8(text).toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
  return std::min(value, kMaxElapsedSeconds);
}

// Made thumbnails, the least recently used going first. A record number names another row
// once the oldest rows are deleted (a size limit), so an entry is used only while its row has
// the same date text and picture size.
class ThumbnailCache {
 public:
  struct Entry {
    QByteArray date;
    std::int64_t pictureBytes = 0;
    QByteArray jpeg;
  };

  std::optional<QByteArray> find(int record, const QByteArray& date, std::int64_t pictureBytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = index_.find(record);
    if (it == index_.end()) return std::nullopt;
    const Entry& e = it->second->second;
    if (e.date != date || e.pictureBytes != pictureBytes) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return e.jpeg;
  }

  void keep(int record, Entry entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = index_.find(record); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_front(record, std::move(entry));
    index_[record] = order_.begin();
    while (order_.size() > size_t(kThumbnailCacheEntries)) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<int, Entry>> order_;
  std::unordered_map<int, std::list<std::pair<int, Entry>>::iterator> index_;
};

class RecordingLibrary final : public WebLibrary {
 public:
  explicit RecordingLibrary(QString dbPath) : dbPath_(std::move(dbPath)) {}

  WebAnswer days() override {
    Reading r(dbPath_);
    QJsonArray list;
    if (r.missing) return jsonAnswer({{QStringLiteral("days"), list}});
    if (!r.ok()) return unreadable();
    TableDatabase& db = r.db;
    const int count = db.recordCount();
    std::vector<QDate> found;
    int record = 1;
    while (record <= count && int(found.size()) < kMaxDaysListed) {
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
    if (!db.errorText().isEmpty()) return unreadable();
    std::sort(found.begin(), found.end(), std::greater<>());
    for (const QDate& day : found) list.append(day.toString(Qt::ISODate));
    return jsonAnswer({{QStringLiteral("days"), list}});
  }

  WebAnswer alarms(QDate day) override {
    if (!day.isValid() || day.year() < 1 || day.year() > 9999) {
      return errorAnswer(400, QStringLiteral("no such day"));
    }
    QJsonObject answer{{QStringLiteral("day"), day.toString(Qt::ISODate)},
                       {QStringLiteral("minutes"), QJsonArray()},
                       {QStringLiteral("alarms"), QJsonArray()},
                       {QStringLiteral("total"), 0},
                       {QStringLiteral("first"), 0},
                       {QStringLiteral("last"), -1}};
    Reading r(dbPath_);
    if (r.missing) return jsonAnswer(answer);
    if (!r.ok()) return unreadable();
    TableDatabase& db = r.db;
    const int count = db.recordCount();
    const std::int64_t start = dayStartSeconds(day);
    const int first = firstRecordAtOrAfter(db, 1, count + 1, start);
    const int last = firstRecordAtOrAfter(db, first, count + 1, start + kSecondsPerDay) - 1;
    if (!db.errorText().isEmpty()) return unreadable();
    if (first > last) return jsonAnswer(answer);
    answer[QStringLiteral("first")] = first;
    answer[QStringLiteral("last")] = last;

    AlarmTimes times;
    collectAlarmTimes(db, first, last, times);
    // Its other complaints (no picture rows, no readable date) are a day without alarms.
    if (!db.errorText().isEmpty()) return unreadable();

    // One bar a minute over the day, counted as the timeline counts its bars.
    TimelineBuckets minutes;
    minutes.startMinute = start / 60;
    minutes.minutesPerBar = 1;
    minutes.count = int(kSecondsPerDay / 60);
    const std::vector<int> bars = countAlarms(times, minutes);
    QJsonArray minuteList;
    for (size_t i = 0; i < bars.size(); ++i) {
      if (bars[i] == 0) continue;
      minuteList.append(
          QJsonObject{{QStringLiteral("minute"), QStringLiteral("%1:%2")
                                                     .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                     .arg(i % 60, 2, 10, QLatin1Char('0'))},
                      {QStringLiteral("count"), bars[i]}});
    }
    QJsonArray alarmList;
    int total = 0;
    for (size_t i = times.alarmSeconds.size(); i-- > 0;) {
      const std::int64_t at = times.alarmSeconds[i];
      // A row of another day among the day's (the clock set back) is not the day's alarm.
      if (at < start || at >= start + kSecondsPerDay) continue;
      ++total;
      if (alarmList.size() >= kMaxAlarmsListed) continue;
      alarmList.append(QJsonObject{{QStringLiteral("record"), times.alarmRecords[i]},
                                   {QStringLiteral("time"), isoOfLocalSeconds(at)}});
    }
    answer[QStringLiteral("minutes")] = minuteList;
    answer[QStringLiteral("alarms")] = alarmList;
    answer[QStringLiteral("total")] = total;
    return jsonAnswer(answer);
  }

  WebAnswer picture(std::int64_t record) override {
    std::optional<QByteArray> jpeg = readPicture(record, nullptr);
    if (!jpeg) return errorAnswer(404, QStringLiteral("no such picture"));
    return {200, kJpeg, *jpeg};
  }

  WebAnswer thumbnail(std::int64_t record) override {
    Reading r(dbPath_);
    if (!r.ok() || record < 1 || record > r.db.recordCount()) {
      return errorAnswer(r.ok() || r.missing ? 404 : 500, QStringLiteral("no such picture"));
    }
    TableDatabase& db = r.db;
    const int number = int(record);
    // What names the row without reading its picture: its date and its picture's size.
    QByteArray date;
    bool isPicture = false;
    db.scanFields(number, number, {kIndicatorField, kDateField}, {kPictureField},
                  [&](const TableDatabase::ScanRow& row) {
                    isPicture = row.texts[0] == QByteArrayView("1") && row.present[0];
                    date = row.texts[1].toByteArray();
                    return true;
                  });
    std::vector<std::int64_t> sizes;
    if (!isPicture || !db.byteFieldSizes(number, number, &sizes) || sizes.size() != 1) {
      return errorAnswer(404, QStringLiteral("no such picture"));
    }
    if (std::optional<QByteArray> kept = cache_.find(number, date, sizes[0])) {
      return {200, kJpeg, *kept};
    }
    const std::optional<QByteArray> jpeg = readPicture(record, &db);
    if (!jpeg) return errorAnswer(404, QStringLiteral("no such picture"));
    JpegDecoder decoder;
    const std::optional<QSize> size = decoder.pictureSize(*jpeg);
    if (!size) return errorAnswer(404, QStringLiteral("the picture cannot be read"));
    const int width = std::min(kThumbnailWidth, size->width());
    const int height =
        std::max(1, int(std::lround(double(size->height()) * width / size->width())));
    // The decoder's own reduction (1/2, 1/4, 1/8) does most of the work, before any pixel is
    // made at full size; nearest neighbour fits the rest.
    const QImage small = decoder.decodeFitted(reinterpret_cast<const unsigned char*>(jpeg->data()),
                                              size_t(jpeg->size()), QSize(width, height));
    if (small.isNull()) return errorAnswer(404, QStringLiteral("the picture cannot be read"));
    JpegEncoder encoder;
    encoder.startSession();
    QByteArray thumb;
    if (!encoder.encode(small, thumb)) {
      return errorAnswer(500, QStringLiteral("the thumbnail cannot be made"));
    }
    cache_.keep(number, {date, sizes[0], thumb});
    return {200, kJpeg, thumb};
  }

  WebAnswer span(std::int64_t from, std::int64_t to) override {
    Reading r(dbPath_);
    if (r.missing) return errorAnswer(404, QStringLiteral("nothing is recorded"));
    if (!r.ok()) return unreadable();
    TableDatabase& db = r.db;
    const std::int64_t count = db.recordCount();
    const std::int64_t first = std::max<std::int64_t>(from, 1);
    const std::int64_t wanted = std::min(to, count);
    if (first > wanted) return errorAnswer(404, QStringLiteral("the span holds no record"));
    const std::int64_t last = std::min(wanted, first + kMaxSpanRows - 1);
    QJsonArray rows;
    const bool read = db.scanFields(
        int(first), int(last), {kIndicatorField, kDateField, kDurationField}, {kPictureField},
        [&](const TableDatabase::ScanRow& row) {
          const std::optional<std::int64_t> at = localSecondsOfDateText(row.texts[1]);
          const std::optional<double> elapsed = elapsedOf(row.texts[2]);
          rows.append(QJsonObject{
              {QStringLiteral("record"), row.number},
              {QStringLiteral("time"), at ? QJsonValue(isoOfLocalSeconds(*at)) : QJsonValue()},
              {QStringLiteral("elapsed"), elapsed ? QJsonValue(*elapsed) : QJsonValue()},
              {QStringLiteral("at"), qint64(row.number - first) * kSpanRowPeriodMs},
              {QStringLiteral("picture"), row.texts[0] == QByteArrayView("1") && row.present[0]}});
          return true;
        });
    if (!read) return unreadable();
    QJsonObject answer{{QStringLiteral("from"), qint64(first)},
                       {QStringLiteral("to"), qint64(last)},
                       {QStringLiteral("rows"), rows},
                       {QStringLiteral("periodMs"), kSpanRowPeriodMs}};
    if (last < wanted) answer[QStringLiteral("next")] = qint64(last + 1);
    return jsonAnswer(answer);
  }

 private:
  static WebAnswer unreadable() {
    // The file's path and SQLite's words stay on this machine.
    return errorAnswer(500, QStringLiteral("the recording cannot be read"));
  }

  // The picture bytes of a picture row; nullopt for another row, a record outside the
  // recording, or a recording that cannot be read. db: an open reading, else one of its own.
  std::optional<QByteArray> readPicture(std::int64_t record, TableDatabase* db) {
    std::optional<Reading> own;
    if (!db) {
      own.emplace(dbPath_);
      if (!own->ok()) return std::nullopt;
      db = &own->db;
    }
    if (record < 1 || record > db->recordCount() || !db->goTo(int(record))) return std::nullopt;
    if (db->readField(kIndicatorField).text != kPictureRowMark) return std::nullopt;
    const FieldValue value = db->readField(kPictureField);
    if (!db->errorText().isEmpty() || value.type != FieldType::Bytes || value.bytes.isEmpty()) {
      return std::nullopt;
    }
    return value.bytes;
  }

  const QString dbPath_;
  ThumbnailCache cache_;
};

}  // namespace

std::unique_ptr<WebLibrary> makeRecordingLibrary(const QString& dbPath) {
  return std::make_unique<RecordingLibrary>(dbPath);
}

}  // namespace movarix
