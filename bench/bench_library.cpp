// The page's answers about a busy day: a day recorded from midnight to midnight at ten rows a
// second (864,000 rows) holding 10,000 alarm rows in 300 episodes, each alarm row with a
// camera-sized picture. Measured: the day's episodes (the alarms page's first answer) and the
// next page of them, the every-row list for comparison, and the first screen as the page loads
// it: the days, the episodes and the thumbnails of the first twelve cards, made afresh.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <string_view>
#include <vector>

#include "qt_bench_main.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/table_database.h"
#include "support/jpeg_bytes.h"
#include "web/web_library.h"

namespace movarix {
namespace {

constexpr int kRowsPerSecond = 10;
constexpr int kDayRows = 86400 * kRowsPerSecond;
constexpr int kEpisodes = 300;
constexpr int kAlarmRows = 10000;
// The cards a first screen shows (two columns of six at a desktop's width).
constexpr int kFirstScreenCards = 12;
// The day of the rows: 2026-12-14, or another given to --write-busy-day.
QDate kDay(2026, 12, 14);

// Writes the day's rows straight into the record table in one transaction, in the layout the
// component keeps (records(id, f1 … f4), empty values as NULL): the component's own commits
// would take many minutes for 864,000 rows. Episode e starts at row e * kDayRows / kEpisodes
// and holds kAlarmRows / kEpisodes alarm rows (one more for the first few), one a tick.
QString writeBusyDay(const QString& file) {
  {
    TableDatabase db;
    if (!db.create(file, recordingSchema())) return QString();
  }
  std::vector<QByteArray> frames;
  for (unsigned i = 0; i < 8; ++i) {
    frames.push_back(
        test::recordedJpegOfBmp(test::makeBmp(640, 480, 24, test::cameraScene(640, 480, i))));
  }
  std::vector<int> alarmsLeft(kDayRows, 0);
  for (int e = 0; e < kEpisodes; ++e) {
    alarmsLeft[size_t(e) * kDayRows / kEpisodes + 5] =
        kAlarmRows / kEpisodes + (e < kAlarmRows % kEpisodes ? 1 : 0);
  }
  sqlite3* raw = nullptr;
  sqlite3_open(file.toUtf8().constData(), &raw);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO records(f1, f2, f3, f4) VALUES(?1, ?2, ?3, ?4)", -1, &insert,
                     nullptr);
  const QDateTime midnight(kDay, QTime(0, 0));
  int run = 0;
  QByteArray date;
  int dateSecond = -1;
  for (int i = 0; i < kDayRows; ++i) {
    run = std::max(run, alarmsLeft[size_t(i)]);
    const bool first = i == 0;
    const bool alarm = !first && run > 0;
    if (run > 0) --run;
    if (i / kRowsPerSecond != dateSecond) {
      dateSecond = i / kRowsPerSecond;
      date = dateTimeText(midnight.addSecs(dateSecond)).toUtf8();
    }
    const QByteArray duration = numberText(i * 0.1).toUtf8();
    if (first || alarm) {
      const QByteArray& picture = frames[size_t(i) % frames.size()];
      sqlite3_bind_text(insert, 1, "1", 1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, picture.constData(), int(picture.size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(insert, 1);
      sqlite3_bind_null(insert, 3);
    }
    sqlite3_bind_text(insert, 2, date.constData(), int(date.size()), SQLITE_TRANSIENT);
    if (first) {
      sqlite3_bind_null(insert, 4);
    } else {
      sqlite3_bind_text(insert, 4, duration.constData(), int(duration.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  return file;
}

QString busyDay() {
  static QTemporaryDir dir;
  static const QString path = writeBusyDay(dir.filePath(QStringLiteral("busy.edb")));
  return path;
}

QJsonObject jsonOf(const WebAnswer& answer) {
  return QJsonDocument::fromJson(answer.body).object();
}

void BM_BusyDayEpisodes(benchmark::State& state) {
  const QString path = busyDay();
  if (path.isEmpty()) return state.SkipWithError("no database");
  auto library = makeRecordingLibrary(path);
  QJsonObject answer;
  for (auto _ : state) {
    const WebAnswer a = library->episodes(kDay, 0);
    if (a.status != 200) return state.SkipWithError("no answer");
    state.PauseTiming();
    answer = jsonOf(a);
    state.ResumeTiming();
  }
  state.counters["alarms"] = answer[QStringLiteral("total")].toDouble();
  state.counters["episodes"] = answer[QStringLiteral("episodesTotal")].toDouble();
  state.counters["listed"] = answer[QStringLiteral("episodes")].toArray().size();
  state.counters["db_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_BusyDayEpisodes)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The page scrolled to the end of the first hundred: the next hundred.
void BM_BusyDayEpisodesNextPage(benchmark::State& state) {
  const QString path = busyDay();
  if (path.isEmpty()) return state.SkipWithError("no database");
  auto library = makeRecordingLibrary(path);
  const std::int64_t next = jsonOf(library->episodes(kDay, 0))[QStringLiteral("next")].toInteger();
  for (auto _ : state) {
    if (library->episodes(kDay, next).status != 200) return state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_BusyDayEpisodesNextPage)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The every-row view's answer (the newest 2,000 alarms listed).
void BM_BusyDayEveryAlarm(benchmark::State& state) {
  const QString path = busyDay();
  if (path.isEmpty()) return state.SkipWithError("no database");
  auto library = makeRecordingLibrary(path);
  for (auto _ : state) {
    if (library->alarms(kDay).status != 200) return state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_BusyDayEveryAlarm)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// What the server does for the page's first screen, one request after the other as on one
// worker: the days, the day's episodes, and the thumbnails of the first cards, none kept yet.
void BM_BusyDayFirstScreen(benchmark::State& state) {
  const QString path = busyDay();
  if (path.isEmpty()) return state.SkipWithError("no database");
  std::int64_t thumbBytes = 0;
  for (auto _ : state) {
    auto library = makeRecordingLibrary(path);
    if (library->days().status != 200) return state.SkipWithError("no days");
    const WebAnswer a = library->episodes(kDay, 0);
    const QJsonArray cards = jsonOf(a)[QStringLiteral("episodes")].toArray();
    if (cards.size() < kFirstScreenCards) return state.SkipWithError("too few episodes");
    thumbBytes = 0;
    for (int i = 0; i < kFirstScreenCards; ++i) {
      const WebAnswer thumb = library->thumbnail(cards[i][QStringLiteral("record")].toInteger());
      if (thumb.status != 200) return state.SkipWithError("no thumbnail");
      thumbBytes += thumb.body.size();
    }
  }
  state.counters["thumb_KB"] = double(thumbBytes) / 1e3;
}
BENCHMARK(BM_BusyDayFirstScreen)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movarix

// bench_library --write-busy-day FILE [YYYY-MM-DD] writes the busy day's recording to FILE and
// ends, for bench/web_busy_day.py to serve it to a browser.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--write-busy-day") {
    if (argc >= 4) movarix::kDay = QDate::fromString(QString::fromUtf8(argv[3]), Qt::ISODate);
    if (!movarix::kDay.isValid() || QFile::exists(QString::fromUtf8(argv[2])) ||
        movarix::writeBusyDay(QString::fromUtf8(argv[2])).isEmpty()) {
      std::fprintf(stderr, "cannot write a busy day to %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  return movarix::bench::runQtBenchmarks(argc, argv);
}
