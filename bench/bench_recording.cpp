// The recording store's costs: appending rows, reading and seeking in a database of a million
// rows, encoding a frame, and the file size of a minute of recording.
//
// Counters p50_us and p99_us are per operation, measured one by one.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/jpeg.h"
#include "recording/recording_control.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/table_database.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

constexpr int kBigRows = 1000000;
const QString kIndicator = QStringLiteral("指示");
const QString kDate = QStringLiteral("日期");

QTemporaryDir& benchDir() {
  static QTemporaryDir dir;
  return dir;
}

QDateTime baseTime() { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); }

QByteArray randomBytes(int size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray b(size, '\0');
  for (char& c : b) c = char(random());
  return b;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

template <typename F>
void timeEach(benchmark::State& state, F&& operation) {
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  reportPercentiles(state, micros);
}

// A recording database open in `db`, made anew for each benchmark.
void openFresh(TableDatabase& db, const QString& name) {
  static int made = 0;
  const QString path = benchDir().filePath(QStringLiteral("%1-%2.edb").arg(name).arg(++made));
  db.create(path, recordingSchema());
  db.open(path);
}

void BM_AppendQuietRow(benchmark::State& state) {
  TableDatabase db;
  openFresh(db, QStringLiteral("quiet"));
  double elapsed = 0;
  timeEach(state, [&] {
    elapsed += 0.1;
    if (!appendQuietRow(db, elapsed, baseTime())) state.SkipWithError("append failed");
  });
}
BENCHMARK(BM_AppendQuietRow)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_AppendAlarmRow20KB(benchmark::State& state) {
  TableDatabase db;
  openFresh(db, QStringLiteral("alarm"));
  const QByteArray picture = randomBytes(20000, 1);
  double elapsed = 0;
  timeEach(state, [&] {
    elapsed += 0.1;
    if (!appendAlarmRow(db, picture, elapsed, baseTime())) state.SkipWithError("append failed");
  });
}
BENCHMARK(BM_AppendAlarmRow20KB)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The database of a million quiet rows followed by one alarm row, made once. Appending a
// million rows through the component takes minutes (a commit a row), so the quiet rows
// go straight into the record table in one transaction, in the layout the component keeps:
// records(id, f1 … f4) holds the four recording fields, empty values as NULL.
QString bigDatabase() {
  static QString path;
  if (!path.isEmpty()) return path;
  const QString file = benchDir().filePath("big.edb");
  {
    TableDatabase db;
    if (!db.create(file, recordingSchema())) return {};
  }
  sqlite3* raw = nullptr;
  sqlite3_open(file.toUtf8().constData(), &raw);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO records(f2, f4) VALUES(?1, ?2)", -1, &insert, nullptr);
  for (int i = 1; i <= kBigRows; ++i) {
    const QByteArray date = dateTimeText(baseTime().addSecs(i / 10)).toUtf8();
    const QByteArray duration = numberText(i * 0.1).toUtf8();
    sqlite3_bind_text(insert, 1, date.constData(), int(date.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, duration.constData(), int(duration.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  {
    TableDatabase db;
    db.open(file);
    appendAlarmRow(db, randomBytes(20000, 2), kBigRows * 0.1, baseTime());
    if (db.recordCount() != kBigRows + 1) return {};
  }
  path = file;
  return path;
}

// The one database current in the process for the read benchmarks.
TableDatabase& bigOpen() {
  static std::unique_ptr<TableDatabase> db;
  if (!db) {
    db = std::make_unique<TableDatabase>();
    db->open(bigDatabase());
  }
  return *db;
}

void BM_OpenMillionRows(benchmark::State& state) {
  const QString path = bigDatabase();
  timeEach(state, [&] {
    TableDatabase db;
    if (!db.open(path)) state.SkipWithError("open failed");
  });
}
BENCHMARK(BM_OpenMillionRows)->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_GoToAndReadFieldMillionRows(benchmark::State& state) {
  TableDatabase& db = bigOpen();
  std::mt19937 random(3);
  timeEach(state, [&] {
    db.goTo(1 + int(random() % kBigRows));
    benchmark::DoNotOptimize(db.readField(kDate));
  });
}
BENCHMARK(BM_GoToAndReadFieldMillionRows)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_RecordCountMillionRows(benchmark::State& state) {
  TableDatabase& db = bigOpen();
  timeEach(state, [&] { benchmark::DoNotOptimize(db.recordCount()); });
}
BENCHMARK(BM_RecordCountMillionRows)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Only-picture mode from row 1: a million quiet rows pass before the one picture row.
void BM_SeekPictureOverMillionQuietRows(benchmark::State& state) {
  TableDatabase& db = bigOpen();
  timeEach(state, [&] {
    db.goFirst();
    if (!db.seekTextFrom(kIndicator, QStringLiteral("1")) || db.recordNumber() != kBigRows + 1) {
      state.SkipWithError("seek missed the picture row");
    }
  });
}
BENCHMARK(BM_SeekPictureOverMillionQuietRows)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same walk as the player would do it without the seek: readField and skip.
void BM_RowByRowOverMillionQuietRows(benchmark::State& state) {
  TableDatabase& db = bigOpen();
  for (auto _ : state) {
    db.goFirst();
    while (!db.isAfterLast() && db.readField(kIndicator).text != QLatin1String("1")) db.skip();
    if (db.recordNumber() != kBigRows + 1) state.SkipWithError("walk missed the picture row");
  }
}
BENCHMARK(BM_RowByRowOverMillionQuietRows)->Iterations(1)->Unit(benchmark::kMillisecond);

QByteArray cameraLikeBmp(int width, int height) {
  return test::makeBmp(width, height, 24, test::cameraScene(width, height, 4));
}

void BM_BmpToJpeg337x265(benchmark::State& state) {
  JpegEncoder encoder;
  encoder.startSession();
  const QByteArray bmp = cameraLikeBmp(337, 265);
  QByteArray jpeg;
  timeEach(state, [&] {
    if (!encoder.encodeBmp(bmp, jpeg)) state.SkipWithError("encoding failed");
  });
  state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_BmpToJpeg337x265)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// What a recorded row's picture costs: the frame as captured (32-bit pixels) to a JPEG.
void BM_EncodeFrame337x265(benchmark::State& state) {
  JpegEncoder encoder;
  encoder.startSession();
  const QImage frame =
      QImage::fromData(cameraLikeBmp(337, 265), "BMP").convertToFormat(QImage::Format_RGB32);
  QByteArray jpeg;
  timeEach(state, [&] {
    if (!encoder.encode(frame, jpeg)) state.SkipWithError("encoding failed");
  });
  state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_EncodeFrame337x265)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_DecodeJpeg337x265(benchmark::State& state) {
  const QByteArray jpeg = test::recordedJpegOfBmp(cameraLikeBmp(337, 265));
  timeEach(state, [&] { benchmark::DoNotOptimize(decodeJpeg(jpeg)); });
}
BENCHMARK(BM_DecodeJpeg337x265)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// A minute of recording at 10 rows a second as the program writes it: the first-frame row,
// then quiet rows with an alarm row about one tick in ten, pictures of about 20 KB.
void BM_FileSizePer600Rows(benchmark::State& state) {
  int run = 0;
  qint64 bytes = 0;
  for (auto _ : state) {
    const QString path = benchDir().filePath(QStringLiteral("minute-%1.edb").arg(run++));
    TableDatabase db;
    db.create(path, recordingSchema());
    db.open(path);
    std::mt19937 random(5);
    const QByteArray first = randomBytes(20000, 6);
    appendFirstFrameRow(db, first, baseTime());
    int pictures = 1;
    for (int tick = 1; tick < 600; ++tick) {
      const QDateTime now = baseTime().addMSecs(tick * 100);
      if (random() % 10 == 0) {
        appendAlarmRow(db, randomBytes(18000 + int(random() % 4000), tick), tick * 0.1, now);
        ++pictures;
      } else {
        appendQuietRow(db, tick * 0.1, now);
      }
    }
    db.close();  // the WAL is folded into the file
    bytes = QFileInfo(path).size();
    state.counters["file_bytes"] = double(bytes);
    state.counters["picture_rows"] = pictures;
    state.counters["bytes_per_row"] = double(bytes) / 600;
  }
}
BENCHMARK(BM_FileSizePer600Rows)->Iterations(3)->Unit(benchmark::kMillisecond);

// What this process has handed to the storage layer so far (write_bytes in /proc/self/io,
// the checkpoint thread included), and the bytes it passed to write calls (wchar).
struct IoCounters {
  double writeBytes = 0;
  double writeCalls = 0;
};
IoCounters ioCounters() {
  IoCounters c;
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") c.writeBytes = value;
    if (key == "wchar:") c.writeCalls = value;
  }
  return c;
}

// A minute of the demo's recording as the program writes it, 10 ticks a second: the
// first-frame row, then an alarm row with a picture of about 20 KB one tick in ten and quiet
// rows otherwise. Reports the bytes written to disk for it (WAL, checkpoints and the fold at
// close, from the open on) against the bytes the file grew by.
void BM_WriteAmplificationPerMinute(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    const QString path = benchDir().filePath(QStringLiteral("written-%1.edb").arg(run++));
    TableDatabase db;
    db.create(path, recordingSchema());
    const qint64 sizeAtStart = QFileInfo(path).size();
    const IoCounters before = ioCounters();
    db.open(path);
    std::mt19937 random(5);
    bool ok = appendFirstFrameRow(db, randomBytes(20000, 6), baseTime());
    for (int tick = 1; tick < 600 && ok; ++tick) {
      const QDateTime now = baseTime().addMSecs(tick * 100);
      ok = random() % 10 == 0 ? appendAlarmRow(db, randomBytes(18000 + int(random() % 4000), tick),
                                               tick * 0.1, now)
                              : appendQuietRow(db, tick * 0.1, now);
    }
    db.close();  // the WAL is folded into the file
    const IoCounters after = ioCounters();
    if (!ok) state.SkipWithError("append failed");
    const double kept = double(QFileInfo(path).size() - sizeAtStart);
    state.counters["kept_bytes"] = kept;
    state.counters["disk_written_bytes"] = after.writeBytes - before.writeBytes;
    state.counters["disk_written_per_kept"] = (after.writeBytes - before.writeBytes) / kept;
    state.counters["write_call_bytes_per_kept"] = (after.writeCalls - before.writeCalls) / kept;
  }
}
BENCHMARK(BM_WriteAmplificationPerMinute)->Iterations(3)->Unit(benchmark::kMillisecond);

// Retention while recording: one round of RecordingControl::retain, which deletes one batch of
// the oldest rows by age, or by size up to kSizeBatchesARound batches while kRetentionRoundMs
// lasts (the clock here follows real time, so that a round by size stops where the program's
// would). The round runs on the user-interface thread between detection ticks, so its time is
// the stall it adds to a tick. Between rounds a second of recording is appended (ten rows, not
// timed). The argument is one alarm row (a picture of about 20 KB) in N, the rest quiet rows;
// the database starts at 12,000 rows or more, enough for every round to delete a full batch:
// by size (the limit set so low that every round is over it) or by age (every row older than
// keepDays).
struct SteppingClock : Clock {
  SteppingClock() { real.start(); }
  std::int64_t now = 0;
  QElapsedTimer real;
  std::int64_t uptimeMs() const override { return now + real.elapsed(); }
};

// The same minute of recording with the size limit holding the file: the file is filled to
// the limit first, then every second's retention round deletes the oldest rows for the new
// ones. Reports the bytes written to disk for the minute against the bytes of the rows it
// recorded (kept_bytes: the pictures and some fifty bytes a row).
void BM_WriteAmplificationAtSizeLimit(benchmark::State& state) {
  constexpr std::int64_t kLimit = 2 << 20;
  int run = 0;
  for (auto _ : state) {
    const QString path = benchDir().filePath(QStringLiteral("limit-%1.edb").arg(run++));
    TableDatabase db;
    db.create(path, recordingSchema());
    SteppingClock clock;
    JpegEncoder encoder;
    RecordingControl control(db, clock, encoder);
    control.setDatabasePath(path);
    control.setRetention(0, kLimit);
    control.click(QString::fromUtf8(RecordingControl::kStartCaption), QStringLiteral("0"));
    std::mt19937 random(5);
    bool ok = true;
    double recorded = 0;
    const auto minute = [&](int from) {
      for (int tick = from; tick < from + 600 && ok; ++tick) {
        const QDateTime now = baseTime().addMSecs(tick * 100);
        if (random() % 10 == 0) {
          const QByteArray picture = randomBytes(18000 + int(random() % 4000), unsigned(tick));
          ok = appendAlarmRow(db, picture, tick * 0.1, now);
          recorded += double(picture.size()) + 50;
        } else {
          ok = appendQuietRow(db, tick * 0.1, now);
          recorded += 50;
        }
        if (tick % 10 == 9) {
          clock.now += 1000;
          control.retain(QDateTime::currentDateTime());
        }
      }
    };
    for (int m = 0; m < 2; ++m) minute(m * 600);  // up to the limit
    db.settle();
    recorded = 0;
    const IoCounters before = ioCounters();
    minute(1200);
    control.stop();  // the WAL is folded into the file
    const IoCounters after = ioCounters();
    if (!ok) state.SkipWithError("append failed");
    state.counters["kept_bytes"] = recorded;
    state.counters["file_bytes"] = double(QFileInfo(path).size());
    state.counters["disk_written_per_kept"] = (after.writeBytes - before.writeBytes) / recorded;
    state.counters["write_call_bytes_per_kept"] = (after.writeCalls - before.writeCalls) / recorded;
  }
}
BENCHMARK(BM_WriteAmplificationAtSizeLimit)->Iterations(2)->Unit(benchmark::kMillisecond);

constexpr int kRetentionRounds = 200;

void retentionRounds(benchmark::State& state, bool age) {
  const int alarmEvery = int(state.range(0));
  TableDatabase db;
  const QString path = benchDir().filePath(
      QStringLiteral("retention-%1-%2.edb").arg(age ? "age" : "size").arg(alarmEvery));
  db.create(path, recordingSchema());
  SteppingClock clock;
  JpegEncoder encoder;
  RecordingControl control(db, clock, encoder);
  control.setDatabasePath(path);
  if (age) {
    control.setRetention(1, 0);
  } else {
    control.setRetention(0, 1);
  }
  control.click(QString::fromUtf8(RecordingControl::kStartCaption), QStringLiteral("0"));
  // The rows are two days old for the rounds by age.
  const QDateTime written = QDateTime::currentDateTime().addDays(age ? -2 : 0);
  int row = 0;
  const auto appendRows = [&](int count) {
    bool ok = true;
    for (int i = 0; i < count && ok; ++i, ++row) {
      const QDateTime now = written.addMSecs(row * 100);
      ok = row % alarmEvery == 0
               ? appendAlarmRow(db, randomBytes(18000 + row % 4000, unsigned(row)), row * 0.1, now)
               : appendQuietRow(db, row * 0.1, now);
    }
    return ok;
  };
  const int picturesPerBatch =
      int(RecordingControl::kRetentionBatchBytes / 20000) * alarmEvery + alarmEvery;
  const int startRows =
      12000 + kRetentionRounds * std::min(RecordingControl::kRetentionBatchRows, picturesPerBatch);
  if (!appendRows(startRows)) state.SkipWithError("append failed");
  std::vector<double> micros;
  int deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!appendRows(10)) state.SkipWithError("append failed");
    clock.now += 1000;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    deleted += control.retain(QDateTime::currentDateTime());
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  reportPercentiles(state, micros);
  state.counters["rows_per_round"] = double(deleted) / double(micros.size());
  state.counters["rows_at_start"] = startRows;
  state.counters["rows_at_end"] = db.recordCount();
  control.stop();
  db.close();
  QFile::remove(path);
}

void BM_RetentionRoundBySize(benchmark::State& state) { retentionRounds(state, false); }
BENCHMARK(BM_RetentionRoundBySize)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(kRetentionRounds)
    ->Unit(benchmark::kMicrosecond);

void BM_RetentionRoundByAge(benchmark::State& state) { retentionRounds(state, true); }
BENCHMARK(BM_RetentionRoundByAge)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(kRetentionRounds)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movarix

BENCHMARK_MAIN();
