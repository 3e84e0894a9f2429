// The page's read-only answers about the recording, on real recording databases written by the
// recording store: days, a day's alarms against the timeline's counts, pictures, thumbnails,
// spans, and reading while the recording is written.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <climits>
#include <map>
#include <thread>

#include "exports/export_test_util.h"
#include "exports/timeline.h"
#include "picture/jpeg.h"
#include "playback/playback_arithmetic.h"
#include "web/web_library.h"

namespace movarix {
namespace {

// The page plays a span at the player's own pace.
static_assert(kSpanRowPeriodMs == kMiddleSpeedPeriodMs);

QJsonObject jsonOf(const WebAnswer& answer) {
  EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
  return QJsonDocument::fromJson(answer.body).object();
}

QDateTime at(int day, int hour, int minute, int second) {
  return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

QStringList textsOf(const QJsonArray& array) {
  QStringList texts;
  for (const QJsonValue& v : array) texts << v.toString();
  return texts;
}

TEST(WebLibrary, ListsTheDaysWithRowsNewestFirst) {
  test::RecordingBuilder rec;
  auto library = makeRecordingLibrary(rec.dbPath());
  // An empty recording has no day.
  EXPECT_EQ(jsonOf(library->days())[QStringLiteral("days")].toArray().size(), 0);

  const QByteArray jpeg = test::seededJpeg(1);
  // A recording across midnight, a day with nothing, and two recordings on the 16th.
  ASSERT_TRUE(rec.first(at(13, 23, 59, 58), jpeg));
  ASSERT_TRUE(rec.quiet(at(13, 23, 59, 59), 1));
  ASSERT_TRUE(rec.alarm(at(14, 0, 0, 0), 2, jpeg));
  ASSERT_TRUE(rec.quiet(at(14, 0, 0, 1), 3));
  ASSERT_TRUE(rec.first(at(16, 8, 0, 0), jpeg));
  ASSERT_TRUE(rec.first(at(16, 22, 0, 0), jpeg));
  EXPECT_EQ(textsOf(jsonOf(library->days())[QStringLiteral("days")].toArray()),
            (QStringList{"2026-12-16", "2026-12-14", "2026-12-13"}));

  // No database at all: no days, not an error.
  auto none = makeRecordingLibrary(rec.path(QStringLiteral("none.edb")));
  const WebAnswer empty = none->days();
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(jsonOf(empty)[QStringLiteral("days")].toArray().size(), 0);
  // A file that is no recording: an error that names no path.
  ASSERT_TRUE(test::writeFile(rec.path(QStringLiteral("text.edb")), "not a database"));
  const WebAnswer foreign = makeRecordingLibrary(rec.path(QStringLiteral("text.edb")))->days();
  EXPECT_EQ(foreign.status, 500);
  EXPECT_FALSE(foreign.body.contains("text.edb"));
}

TEST(WebLibrary, CountsADaysAlarmsAMinuteAsTheTimelineDoes) {
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(2);
  // The day before and the day after bound the day asked for.
  ASSERT_TRUE(rec.first(at(13, 23, 59, 0), jpeg));
  ASSERT_TRUE(rec.alarm(at(13, 23, 59, 30), 30, jpeg));
  ASSERT_TRUE(rec.alarm(at(14, 0, 0, 5), 65, jpeg));  // record 3: the day's first
  ASSERT_TRUE(rec.quiet(at(14, 0, 0, 6), 66));
  ASSERT_TRUE(rec.first(at(14, 14, 7, 0), jpeg));  // a first picture is no alarm
  ASSERT_TRUE(rec.alarm(at(14, 14, 7, 9), 9, jpeg));
  ASSERT_TRUE(rec.alarm(at(14, 14, 7, 9), 9.1, jpeg));
  ASSERT_TRUE(rec.alarm(at(14, 14, 7, 59), 59, jpeg));
  ASSERT_TRUE(rec.quiet(at(14, 14, 8, 0), 60));
  ASSERT_TRUE(rec.alarm(at(14, 14, 9, 0), 120, jpeg));    // record 10
  ASSERT_TRUE(rec.alarm(at(14, 23, 59, 59), 121, jpeg));  // record 11: the day's last
  ASSERT_TRUE(rec.alarm(at(15, 0, 0, 0), 122, jpeg));

  auto library = makeRecordingLibrary(rec.dbPath());
  const QJsonObject answer = jsonOf(library->alarms(QDate(2026, 12, 14)));
  EXPECT_EQ(answer[QStringLiteral("day")].toString(), QStringLiteral("2026-12-14"));
  EXPECT_EQ(answer[QStringLiteral("first")].toInt(), 3);
  EXPECT_EQ(answer[QStringLiteral("last")].toInt(), 11);
  EXPECT_EQ(answer[QStringLiteral("total")].toInt(), 6);
  std::vector<std::pair<int, QString>> alarms;
  for (const QJsonValue& v : answer[QStringLiteral("alarms")].toArray()) {
    alarms.emplace_back(v[QStringLiteral("record")].toInt(), v[QStringLiteral("time")].toString());
  }
  EXPECT_EQ(alarms, (std::vector<std::pair<int, QString>>{{11, "2026-12-14T23:59:59"},
                                                          {10, "2026-12-14T14:09:00"},
                                                          {8, "2026-12-14T14:07:59"},
                                                          {7, "2026-12-14T14:07:09"},
                                                          {6, "2026-12-14T14:07:09"},
                                                          {3, "2026-12-14T00:00:05"}}));
  std::map<QString, int> minutes;
  for (const QJsonValue& v : answer[QStringLiteral("minutes")].toArray()) {
    minutes[v[QStringLiteral("minute")].toString()] = v[QStringLiteral("count")].toInt();
  }

  // The timeline of the same rows, drawn wide enough for a bar a minute over the day, counts
  // the same alarms in the same minutes.
  AlarmTimes times;
  ASSERT_EQ(collectAlarmTimes(rec.db(), 3, 11, times), QString());
  const TimelineChart chart = layoutTimeline(times, QSize(3200, kTimelineHeight));
  ASSERT_EQ(chart.minutesPerBar, 1);
  std::map<QString, int> drawn;
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    if (chart.bars[i] == 0) continue;
    const std::int64_t minute = chart.startMinute + std::int64_t(i);
    drawn[QDateTime::fromSecsSinceEpoch(minute * 60, Qt::UTC).toString(QStringLiteral("HH:mm"))] =
        chart.bars[i];
  }
  EXPECT_EQ(minutes, drawn);
  EXPECT_EQ(minutes,
            (std::map<QString, int>{{"00:00", 1}, {"14:07", 3}, {"14:09", 1}, {"23:59", 1}}));

  // A day without rows, and one that does not exist.
  const QJsonObject quiet = jsonOf(library->alarms(QDate(2026, 12, 20)));
  EXPECT_EQ(quiet[QStringLiteral("alarms")].toArray().size(), 0);
  EXPECT_EQ(quiet[QStringLiteral("last")].toInt(), -1);
  EXPECT_EQ(library->alarms(QDate()).status, 400);
}

TEST(WebLibrary, GivesADaysEpisodesNewestFirstAPageAtATime) {
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(8);
  ASSERT_TRUE(rec.first(at(14, 9, 0, 0), jpeg));  // record 1: no alarm
  // More episodes than an answer holds: each of three alarm rows a second apart, the next one
  // 20 s after; the gap given to the library is 15 s.
  const int count = kMaxEpisodesListed + 5;
  for (int e = 0; e < count; ++e) {
    const QDateTime start = at(14, 9, 1, 0).addSecs(e * 22);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(rec.alarm(start.addSecs(k), e * 22 + k, jpeg));
    ASSERT_TRUE(rec.quiet(start.addSecs(3), e * 22 + 3));
  }
  auto library = makeRecordingLibrary(rec.dbPath(), 15'000);
  const QDate day(2026, 12, 14);

  const QJsonObject head = jsonOf(library->episodes(day, 0));
  EXPECT_EQ(head[QStringLiteral("total")].toInt(), 3 * count);
  EXPECT_EQ(head[QStringLiteral("episodesTotal")].toInt(), count);
  EXPECT_EQ(head[QStringLiteral("gapSeconds")].toInt(), 15);
  EXPECT_EQ(head[QStringLiteral("first")].toInt(), 1);
  EXPECT_FALSE(head[QStringLiteral("minutes")].toArray().isEmpty());
  const QJsonArray page = head[QStringLiteral("episodes")].toArray();
  ASSERT_EQ(page.size(), kMaxEpisodesListed);
  // The newest: records 2 + 4e .. 4 + 4e of the last episode e.
  const QJsonObject newest = page[0].toObject();
  const int lastStart = 2 + 4 * (count - 1);
  EXPECT_EQ(newest[QStringLiteral("record")].toInt(), lastStart);
  EXPECT_EQ(newest[QStringLiteral("last")].toInt(), lastStart + 2);
  EXPECT_EQ(newest[QStringLiteral("alarms")].toInt(), 3);
  EXPECT_EQ(newest[QStringLiteral("seconds")].toInt(), 2);
  EXPECT_EQ(newest[QStringLiteral("start")].toString(),
            at(14, 9, 1, 0).addSecs((count - 1) * 22).toString(Qt::ISODate));
  EXPECT_TRUE(newest[QStringLiteral("label")].isNull());
  for (int i = 1; i < page.size(); ++i) {
    EXPECT_LT(page[i][QStringLiteral("record")].toInt(),
              page[i - 1][QStringLiteral("record")].toInt());
  }

  // The rest from "next": the older ones, none twice, and no "next" after the last.
  const int next = head[QStringLiteral("next")].toInt();
  EXPECT_EQ(next, page[page.size() - 1][QStringLiteral("record")].toInt());
  const QJsonObject rest = jsonOf(library->episodes(day, next));
  const QJsonArray older = rest[QStringLiteral("episodes")].toArray();
  ASSERT_EQ(older.size(), count - kMaxEpisodesListed);
  EXPECT_LT(older[0][QStringLiteral("record")].toInt(), next);
  EXPECT_EQ(older[older.size() - 1][QStringLiteral("record")].toInt(), 2);
  EXPECT_FALSE(rest.contains(QStringLiteral("next")));

  // With the page's own gap of 10 s (less than the 20 s between two of them), the same.
  EXPECT_EQ(
      jsonOf(makeRecordingLibrary(rec.dbPath())->episodes(day, 0))[QStringLiteral("episodesTotal")]
          .toInt(),
      count);
  // With a gap longer than the quiet between them, one episode.
  const QJsonObject one = jsonOf(makeRecordingLibrary(rec.dbPath(), 30'000)->episodes(day, 0));
  EXPECT_EQ(one[QStringLiteral("episodesTotal")].toInt(), 1);
  EXPECT_EQ(one[QStringLiteral("episodes")][0][QStringLiteral("alarms")].toInt(), 3 * count);

  // A day without rows, one that does not exist, and no recording at all.
  const QJsonObject quiet = jsonOf(library->episodes(QDate(2026, 12, 20), 0));
  EXPECT_EQ(quiet[QStringLiteral("episodes")].toArray().size(), 0);
  EXPECT_EQ(quiet[QStringLiteral("last")].toInt(), -1);
  EXPECT_EQ(library->episodes(QDate(), 0).status, 400);
  EXPECT_EQ(makeRecordingLibrary(rec.path(QStringLiteral("none.edb")))->episodes(day, 0).status,
            200);
}

TEST(WebLibrary, GivesPicturesAndThumbnailsOfPictureRowsOnly) {
  test::RecordingBuilder rec;
  const QByteArray big = test::seededJpeg(3, 320, 240);
  const QByteArray narrow = test::seededJpeg(4, 96, 72);
  ASSERT_TRUE(rec.first(at(14, 9, 0, 0), big));
  ASSERT_TRUE(rec.quiet(at(14, 9, 0, 1), 1));
  ASSERT_TRUE(rec.alarm(at(14, 9, 0, 2), 2, narrow));
  auto library = makeRecordingLibrary(rec.dbPath());

  const WebAnswer picture = library->picture(1);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.contentType, "image/jpeg");
  EXPECT_EQ(picture.body, big);  // the row's own bytes
  EXPECT_EQ(library->picture(3).body, narrow);

  // A thumbnail is the picture made small: 160 px wide at the picture's shape, and never
  // wider than the picture.
  const struct {
    int record;
    QByteArray source;
    QSize size;
  } thumbs[] = {{1, big, QSize(160, 120)}, {3, narrow, QSize(96, 72)}};
  for (const auto& t : thumbs) {
    const WebAnswer thumb = library->thumbnail(t.record);
    ASSERT_EQ(thumb.status, 200) << t.record;
    const QImage small = decodeJpeg(thumb.body);
    const QImage whole = decodeJpeg(t.source);
    ASSERT_EQ(small.size(), t.size) << t.record;
    // Pixel for pixel near the picture scaled down the same way (JPEG moves each a little).
    const QImage expected = whole.scaled(t.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int far = 0;
    for (int y = 0; y < t.size.height(); ++y) {
      for (int x = 0; x < t.size.width(); ++x) {
        const QRgb a = small.pixel(x, y);
        const QRgb b = expected.pixel(x, y);
        if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                std::abs(qBlue(a) - qBlue(b)) >
            60) {
          ++far;
        }
      }
    }
    EXPECT_LT(far, t.size.width() * t.size.height() / 20) << t.record;
    // Asked again, the kept one: the same bytes.
    EXPECT_EQ(library->thumbnail(t.record).body, thumb.body);
  }

  // Rows without a picture and records outside the recording.
  for (const std::int64_t record :
       {std::int64_t(2), std::int64_t(0), std::int64_t(-1), std::int64_t(4), std::int64_t(INT_MAX),
        std::int64_t(INT_MAX) + 1, std::int64_t(LLONG_MAX)}) {
    EXPECT_EQ(library->picture(record).status, 404) << record;
    EXPECT_EQ(library->thumbnail(record).status, 404) << record;
  }
  EXPECT_EQ(makeRecordingLibrary(rec.path(QStringLiteral("none.edb")))->picture(1).status, 404);
}

TEST(WebLibrary, ThumbnailKeptForARecordNumberFollowsTheRowItNames) {
  test::RecordingBuilder rec;
  ASSERT_TRUE(rec.first(at(14, 9, 0, 0), test::seededJpeg(5, 200, 100)));
  ASSERT_TRUE(rec.first(at(14, 9, 0, 1), test::seededJpeg(6, 300, 100)));
  auto library = makeRecordingLibrary(rec.dbPath());
  ASSERT_EQ(decodeJpeg(library->thumbnail(1).body).size(), QSize(160, 80));
  // The oldest row goes (a size limit): record 1 is now the other picture.
  ASSERT_TRUE(rec.db().deleteOldest(1));
  EXPECT_EQ(decodeJpeg(library->thumbnail(1).body).size(), QSize(160, 53));
}

TEST(WebLibrary, GivesASpanWithThePlayersTimesAPageAtATime) {
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(7);
  ASSERT_TRUE(rec.first(at(14, 10, 0, 0), jpeg));
  ASSERT_TRUE(rec.quiet(at(14, 10, 0, 0), 0.1));
  ASSERT_TRUE(rec.alarm(at(14, 10, 0, 1), 1.25, jpeg));
  // A long quiet stretch, more than one answer holds.
  for (int i = 0; i < kMaxSpanRows; ++i) {
    ASSERT_TRUE(rec.quiet(at(14, 10, 1 + i / 600, (i / 10) % 60), 1.3 + i * 0.1));
  }
  auto library = makeRecordingLibrary(rec.dbPath());

  const QJsonObject head = jsonOf(library->span(2, 4));
  EXPECT_EQ(head[QStringLiteral("from")].toInt(), 2);
  EXPECT_EQ(head[QStringLiteral("to")].toInt(), 4);
  EXPECT_FALSE(head.contains(QStringLiteral("next")));
  const QJsonArray rows = head[QStringLiteral("rows")].toArray();
  ASSERT_EQ(rows.size(), 3);
  const struct {
    int record;
    const char* time;
    double elapsed;
    int at;
    bool picture;
  } expected[] = {{2, "2026-12-14T10:00:00", 0.1, 0, false},
                  {3, "2026-12-14T10:00:01", 1.25, 200, true},
                  {4, "2026-12-14T10:01:00", 1.3, 400, false}};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject row = rows[i].toObject();
    EXPECT_EQ(row[QStringLiteral("record")].toInt(), expected[i].record);
    EXPECT_EQ(row[QStringLiteral("time")].toString(), QString::fromLatin1(expected[i].time));
    EXPECT_DOUBLE_EQ(row[QStringLiteral("elapsed")].toDouble(), expected[i].elapsed);
    EXPECT_EQ(row[QStringLiteral("at")].toInt(), expected[i].at);
    EXPECT_EQ(row[QStringLiteral("picture")].toBool(), expected[i].picture);
  }
  // The first picture of a recording has no elapsed time.
  EXPECT_TRUE(
      jsonOf(library->span(1, 1))[QStringLiteral("rows")][0][QStringLiteral("elapsed")].isNull());

  // The whole recording: a full answer, then the rest from its "next".
  const QJsonObject page = jsonOf(library->span(1, LLONG_MAX));
  EXPECT_EQ(page[QStringLiteral("rows")].toArray().size(), kMaxSpanRows);
  EXPECT_EQ(page[QStringLiteral("to")].toInt(), kMaxSpanRows);
  ASSERT_EQ(page[QStringLiteral("next")].toInt(), kMaxSpanRows + 1);
  const QJsonObject rest = jsonOf(library->span(kMaxSpanRows + 1, LLONG_MAX));
  EXPECT_EQ(rest[QStringLiteral("rows")].toArray().size(), 3);
  EXPECT_EQ(rest[QStringLiteral("rows")][0][QStringLiteral("at")].toInt(), 0);
  EXPECT_FALSE(rest.contains(QStringLiteral("next")));

  // Spans that hold no record.
  for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {5, 4}, {kMaxSpanRows + 4, LLONG_MAX}, {LLONG_MIN, 0}, {LLONG_MAX, LLONG_MAX}}) {
    EXPECT_EQ(library->span(from, to).status, 404) << from << " " << to;
  }
  // A span from before the first record starts at it.
  EXPECT_EQ(jsonOf(library->span(LLONG_MIN, 1))[QStringLiteral("rows")].toArray().size(), 1);
}

TEST(WebLibrary, ReadsWhileTheRecordingIsWrittenAndChangesNoFile) {
  test::RecordingBuilder rec;
  const QByteArray jpeg = test::seededJpeg(8);
  ASSERT_TRUE(rec.first(at(14, 11, 0, 0), jpeg));
  auto library = makeRecordingLibrary(rec.dbPath());

  // A reader on a thread of its own, as the page's server reads, while the recording goes on:
  // every answer whole, the rows it sees only growing.
  constexpr int kRows = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> answers{0};
  std::thread reader([&] {
    int seen = 0;
    while (writing.load()) {
      const WebAnswer answer = library->span(1, INT_MAX);
      const int rows = QJsonDocument::fromJson(answer.body)["rows"].toArray().size();
      if (answer.status != 200 || rows < seen) ++failures;
      seen = rows;
      if (library->picture(1).body != jpeg) ++failures;
      ++answers;
    }
  });
  for (int i = 1; i <= kRows; ++i) {
    const bool written = i % 10 == 0 ? rec.alarm(at(14, 11, 0, i / 10), i * 0.1, jpeg)
                                     : rec.quiet(at(14, 11, 0, i / 10), i * 0.1);
    ASSERT_TRUE(written);
    // The reader has had its go at least once before the writing ends.
    if (i == kRows) {
      while (answers.load() == 0) std::this_thread::yield();
    }
  }
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(answers.load(), 0);
  // Once written, every row is there, and the day counts its alarms.
  EXPECT_EQ(jsonOf(library->span(1, INT_MAX))[QStringLiteral("rows")].toArray().size(), kRows + 1);
  EXPECT_EQ(jsonOf(library->alarms(QDate(2026, 12, 14)))[QStringLiteral("total")].toInt(),
            kRows / 10);

  // With the recording closed, reading leaves the folder exactly as it was: no journal made.
  rec.db().close();
  const QStringList before = test::entriesOf(rec.folder() + QStringLiteral("/录像"));
  const QByteArray bytes = test::fileBytes(rec.dbPath());
  library->days();
  library->alarms(QDate(2026, 12, 14));
  library->thumbnail(1);
  library->span(1, 10);
  EXPECT_EQ(test::entriesOf(rec.folder() + QStringLiteral("/录像")), before);
  EXPECT_EQ(test::fileBytes(rec.dbPath()), bytes);
}

}  // namespace
}  // namespace movarix
