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

#include "picture/jpeg.h"
#include "recording/alarm_episodes.h"
#include "recording/recording_reader.h"
#include "recording/recording_store.h"
#include "recording/table_database.h"

namespace movarix {
namespace {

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
  RecordingLibrary(QString dbPath, std::int64_t episodeGapMs)
      : dbPath_(std::move(dbPath)), episodeGapMs_(episodeGapMs) {}

  WebAnswer days() override {
    Reading r(dbPath_);
    QJsonArray list;
    if (r.missing) return jsonAnswer({{QStringLiteral("days"), list}});
    if (!r.ok()) return unreadable();
    const std::vector<QDate> found = recordedDays(r.db, kMaxDaysListed);
    if (!r.db.errorText().isEmpty()) return unreadable();
    for (const QDate& day : found) list.append(day.toString(Qt::ISODate));
    return jsonAnswer({{QStringLiteral("days"), list}});
  }

  WebAnswer alarms(QDate day) override {
    QJsonObject answer;
    DayAlarms alarms;
    if (std::optional<WebAnswer> refused = readDay(day, answer, alarms)) return *refused;
    QJsonArray alarmList;
    for (auto m = alarms.moments.rbegin();
         m != alarms.moments.rend() && alarmList.size() < kMaxAlarmsListed; ++m) {
      alarmList.append(QJsonObject{{QStringLiteral("record"), qint64(m->record)},
                                   {QStringLiteral("time"), isoOfLocalSeconds(m->atMs / 1000)}});
    }
    answer[QStringLiteral("alarms")] = alarmList;
    return jsonAnswer(answer);
  }

  WebAnswer episodes(QDate day, std::int64_t before) override {
    QJsonObject answer;
    DayAlarms alarms;
    if (std::optional<WebAnswer> refused = readDay(day, answer, alarms)) return *refused;
    const std::vector<AlarmEpisode>& found = alarms.episodes;
    // Newest first, from the newest that starts before record `before` (0: from the newest).
    auto e = found.rbegin();
    if (before > 0) {
      while (e != found.rend() && e->firstRecord >= before) ++e;
    }
    QJsonArray list;
    for (; e != found.rend() && list.size() < kMaxEpisodesListed; ++e) {
      list.append(QJsonObject{{QStringLiteral("record"), qint64(e->firstRecord)},
                              {QStringLiteral("last"), qint64(e->lastRecord)},
                              {QStringLiteral("start"), isoOfLocalSeconds(e->startMs / 1000)},
                              {QStringLiteral("end"), isoOfLocalSeconds(e->endMs / 1000)},
                              {QStringLiteral("seconds"), qint64((e->endMs - e->startMs) / 1000)},
                              {QStringLiteral("alarms"), qint64(e->alarms)},
                              // What is seen in it, once a detector tells it ("人"); nothing yet.
                              {QStringLiteral("label"), QJsonValue()}});
    }
    answer[QStringLiteral("episodes")] = list;
    answer[QStringLiteral("episodesTotal")] = qint64(found.size());
    answer[QStringLiteral("gapSeconds")] = qint64(episodeGapMs_ / 1000);
    if (e != found.rend()) answer[QStringLiteral("next")] = qint64(std::prev(e)->firstRecord);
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
                    isPicture = isPictureRow(row.texts[0]) && row.present[0];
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
              {QStringLiteral("picture"), isPictureRow(row.texts[0]) && row.present[0]}});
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

  // Reads the day's alarms in one pass and fills what the answers about a day share: the day,
  // its first and last records (0 and -1 for a day without rows), its alarm rows' count and
  // their count a minute, the minutes with alarms only. The refusal to send instead, if any.
  std::optional<WebAnswer> readDay(QDate day, QJsonObject& answer, DayAlarms& alarms) {
    if (!day.isValid() || day.year() < 1 || day.year() > 9999) {
      return errorAnswer(400, QStringLiteral("no such day"));
    }
    answer = QJsonObject{{QStringLiteral("day"), day.toString(Qt::ISODate)},
                         {QStringLiteral("minutes"), QJsonArray()},
                         {QStringLiteral("total"), 0},
                         {QStringLiteral("first"), 0},
                         {QStringLiteral("last"), -1}};
    Reading r(dbPath_);
    if (r.missing) return std::nullopt;
    if (!r.ok()) return unreadable();
    if (!readDayAlarms(r.db, day, episodeGapMs_, alarms)) return unreadable();
    if (alarms.records.empty()) return std::nullopt;
    answer[QStringLiteral("first")] = alarms.records.first;
    answer[QStringLiteral("last")] = alarms.records.last;
    // One bar a minute over the day, as movarix-rows --timeline counts its bars.
    std::vector<int> bars(size_t(kSecondsPerDay / 60), 0);
    const std::int64_t start = dayStartSeconds(day);
    for (const AlarmMoment& m : alarms.moments) ++bars[size_t((m.atMs / 1000 - start) / 60)];
    QJsonArray minuteList;
    for (size_t i = 0; i < bars.size(); ++i) {
      if (bars[i] == 0) continue;
      minuteList.append(
          QJsonObject{{QStringLiteral("minute"), QStringLiteral("%1:%2")
                                                     .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                     .arg(i % 60, 2, 10, QLatin1Char('0'))},
                      {QStringLiteral("count"), bars[i]}});
    }
    answer[QStringLiteral("minutes")] = minuteList;
    answer[QStringLiteral("total")] = qint64(alarms.moments.size());
    return std::nullopt;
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
    if (!isPictureRow(db->readField(kIndicatorField).text)) return std::nullopt;
    const FieldValue value = db->readField(kPictureField);
    if (!db->errorText().isEmpty() || value.type != FieldType::Bytes || value.bytes.isEmpty()) {
      return std::nullopt;
    }
    return value.bytes;
  }

  const QString dbPath_;
  const std::int64_t episodeGapMs_;
  ThumbnailCache cache_;
};

}  // namespace

std::unique_ptr<WebLibrary> makeRecordingLibrary(const QString& dbPath, std::int64_t episodeGapMs) {
  return std::make_unique<RecordingLibrary>(dbPath, std::max<std::int64_t>(episodeGapMs, 1000));
}

}  // namespace movarix
