// The exports' costs: the video export in pictures per second over 10,000 picture rows, and the
// timeline over a million rows, a tenth of them alarms with a picture that the timeline must
// not read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <random>

#include "exports/timeline.h"
#include "exports/video_export.h"
#include "picture/jpeg.h"
#include "qt_bench_main.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/table_database.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

constexpr int kVideoPictures = 10000;
constexpr int kTimelineRows = 1000000;
constexpr int kTimelineAlarmEvery = 10;
constexpr int kTimelinePictureBytes = 12000;  // a camera frame's size: overflow pages

QTemporaryDir& benchDir() {
  static QTemporaryDir dir;
  return dir;
}

QDateTime baseTime() { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); }

// A camera-like frame at the program's default size: smooth areas and some noise.
QByteArray cameraJpeg(unsigned seed) {
  return test::recordedJpegOfBmp(test::makeBmp(337, 265, 24, test::cameraScene(337, 265, seed)));
}

// Writes rows straight into the record table in one transaction, in the layout the component
// keeps (records(id, f1 … f4), empty values as NULL): a million rows through the component's
// five commits a row would take minutes. row(i, indicator, date, picture, duration) fills row i.
template <typename Fill>
QString buildDatabase(const QString& name, int rows, Fill fill) {
  const QString file = benchDir().filePath(name);
  {
    TableDatabase db;
    if (!db.create(file, recordingSchema())) return {};
  }
  sqlite3* raw = nullptr;
  sqlite3_open(file.toUtf8().constData(), &raw);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO records(f1, f2, f3, f4) VALUES(?1, ?2, ?3, ?4)", -1, &insert,
                     nullptr);
  QByteArray indicator, date, picture, duration;
  for (int i = 1; i <= rows; ++i) {
    fill(i, indicator, date, picture, duration);
    const auto bindText = [insert](int at, const QByteArray& t) {
      if (t.isEmpty()) {
        sqlite3_bind_null(insert, at);
      } else {
        sqlite3_bind_text(insert, at, t.constData(), int(t.size()), SQLITE_TRANSIENT);
      }
    };
    bindText(1, indicator);
    bindText(2, date);
    if (picture.isEmpty()) {
      sqlite3_bind_null(insert, 3);
    } else {
      sqlite3_bind_blob(insert, 3, picture.constData(), int(picture.size()), SQLITE_STATIC);
    }
    bindText(4, duration);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  return file;
}

// Ten thousand picture rows of one recording, a tick (0.1 s) apart, each with its own frame
// out of a few camera-like ones.
QString videoDatabase() {
  static const QString path = [] {
    std::vector<QByteArray> frames;
    for (unsigned i = 0; i < 8; ++i) frames.push_back(cameraJpeg(i));
    return buildDatabase(
        "video.edb", kVideoPictures,
        [&frames](int i, QByteArray& ind, QByteArray& date, QByteArray& pic, QByteArray& dur) {
          ind = "1";
          date = dateTimeText(baseTime().addSecs(i / 10)).toUtf8();
          pic = frames[size_t(i) % frames.size()];
          dur = i == 1 ? QByteArray() : numberText((i - 1) * 0.1).toUtf8();
        });
  }();
  return path;
}

// A million rows at ten a second, every tenth an alarm with a picture of pictureBytes random
// bytes (0: alarm rows without their pictures, to show what the pictures cost the scan).
QString timelineDatabase(int pictureBytes) {
  static std::map<int, QString> paths;
  QString& path = paths[pictureBytes];
  if (!path.isEmpty()) return path;
  std::mt19937 random(5);
  QByteArray bytes(pictureBytes, '\0');
  for (char& c : bytes) c = char(random());
  path = buildDatabase(
      QStringLiteral("timeline-%1.edb").arg(pictureBytes), kTimelineRows,
      [&bytes](int i, QByteArray& ind, QByteArray& date, QByteArray& pic, QByteArray& dur) {
        const bool picture = i == 1 || i % kTimelineAlarmEvery == 0;
        ind = picture ? "1" : "";
        date = dateTimeText(baseTime().addSecs(i / 10)).toUtf8();
        pic = picture ? bytes : QByteArray();
        dur = i == 1 ? QByteArray() : numberText((i - 1) * 0.1).toUtf8();
      });
  return path;
}

void BM_VideoExport10000Pictures(benchmark::State& state) {
  TableDatabase db;
  if (!db.open(videoDatabase())) return state.SkipWithError("no database");
  const QString out = benchDir().filePath("video.mkv");
  int frames = 0;
  for (auto _ : state) {
    const VideoExportResult r = exportVideo(db, out);
    if (!r.error.isEmpty()) return state.SkipWithError(r.error.toUtf8().constData());
    frames += r.frames;
  }
  state.SetItemsProcessed(frames);
  state.counters["file_MB"] = double(QFile(out).size()) / 1e6;
}
// Real time: the muxer and the file writer run on GStreamer's own threads.
BENCHMARK(BM_VideoExport10000Pictures)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TimelineMillionRows(benchmark::State& state) {
  TableDatabase db;
  const QString path = timelineDatabase(int(state.range(0)));
  if (!db.open(path)) return state.SkipWithError("no database");
  const QString out = benchDir().filePath("timeline.png");
  int alarms = 0;
  for (auto _ : state) {
    const TimelineResult r = exportTimeline(db, out);
    if (!r.error.isEmpty()) return state.SkipWithError(r.error.toUtf8().constData());
    alarms = r.alarms;
  }
  state.counters["alarms"] = alarms;
  state.counters["db_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_TimelineMillionRows)
    ->Arg(kTimelinePictureBytes)
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
