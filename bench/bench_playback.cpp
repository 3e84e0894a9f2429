// The player: one playback tick on picture rows (read the row, decode the 337 x 265 JPEG, hand
// it to the window and let it paint at 400 x 420), painting the stretched picture over a
// 1920 x 1080 window, and the only-picture mode passing over 1,000,000 quiet rows in one tick.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "playback/playback_support.h"
#include "playback/playback_window.h"
#include "qt_bench_main.h"
#include "recording/recording_store.h"
#include "sources/camera_simulated.h"

namespace movarix {
namespace {

constexpr int kPictureWidth = 337;
constexpr int kPictureHeight = 265;
constexpr int kPictureRows = 200;
constexpr int kQuietRows = 1'000'000;

// A frame of the simulated camera at the recorder's size, as a JPEG like the recorder's
// (quality 75, 4:2:0).
QByteArray cameraJpeg(std::int64_t elapsedMs) {
  const QImage frame = SimulatedCaptureSystem::sceneFrame(elapsedMs).scaled(
      kPictureWidth, kPictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return test::jpegOf(frame, TJSAMP_420, 75);
}

bool writePictureRow(TableDatabase& db, int n, const QByteArray& jpeg) {
  return db.addRecord() && db.writeField(QStringLiteral("指示"), FieldValue::ofText("1")) &&
         db.writeField(QStringLiteral("日期"),
                       FieldValue::ofText(QStringLiteral("2024年3月5日14时7分%1秒").arg(n % 60))) &&
         db.writeField(QStringLiteral("内容"), FieldValue::ofBytes(jpeg)) &&
         db.writeField(QStringLiteral("时长"), FieldValue::ofText(numberText(n * 0.1)));
}

// A playback window on a database of picture rows, its timers stopped so that only the
// benchmark runs ticks.
struct PictureBench {
  QTemporaryDir dir;
  test::PlayerWorld world;
  std::unique_ptr<PlaybackWindow> window;
  bool ready = false;

  PictureBench() {
    world.dbPath = dir.filePath(QStringLiteral("录像.edb"));
    TableDatabase& db = world.database;
    if (!db.create(world.dbPath, recordingSchema()) || !db.open(world.dbPath)) return;
    for (int n = 1; n <= kPictureRows; ++n) {
      if (!writePictureRow(db, n, cameraJpeg(n * 100))) return;
    }
    db.close();
    window = std::make_unique<PlaybackWindow>(world.links(), std::function<void()>{});
    window->preparePlayback();
    window->播放录像_时钟->setPeriod(0);
    window->简单热键_时钟->setPeriod(0);
    ready = world.playback.recordCount == kPictureRows;
  }
};

PictureBench& pictureBench() {
  static PictureBench b;
  return b;
}

void BM_PlaybackTick(benchmark::State& state) {
  PictureBench& b = pictureBench();
  if (!b.ready) {
    state.SkipWithError("could not write the picture rows");
    return;
  }
  // 400 x 420 on screen: the tick's event processing paints the new picture.
  b.window->show();
  b.window->setOuterGeometry(
      QRect(100, 100, PlaybackWindow::kOuterWidth, PlaybackWindow::kOuterHeight));
  QApplication::processEvents();
  for (auto _ : state) {
    b.window->playNextRow();
    if (b.world.database.isAfterLast()) b.window->playNextRow();  // the rewinding tick
  }
  state.counters["picture_bytes"] = double(b.window->backgroundImage().sizeInBytes());
  b.window->hide();
}
BENCHMARK(BM_PlaybackTick)->Unit(benchmark::kMillisecond);

// The same tick without a window on screen: reading and decoding only.
void BM_PlaybackTickHidden(benchmark::State& state) {
  PictureBench& b = pictureBench();
  if (!b.ready) {
    state.SkipWithError("could not write the picture rows");
    return;
  }
  b.window->hide();
  for (auto _ : state) {
    b.window->playNextRow();
    if (b.world.database.isAfterLast()) b.window->playNextRow();
  }
}
BENCHMARK(BM_PlaybackTickHidden)->Unit(benchmark::kMillisecond);

// The window renders itself at 1920 x 1080 outer size: the stretched picture behind the
// controls. render() paints into an image the size of the client area, as the window's
// backing store would be painted.
void BM_PaintStretched1920x1080(benchmark::State& state) {
  PictureBench& b = pictureBench();
  if (!b.ready) {
    state.SkipWithError("could not write the picture rows");
    return;
  }
  b.window->hide();
  b.window->playNextRow();
  b.window->show();
  b.window->setOuterGeometry(QRect(0, 0, 1920, 1080));
  QApplication::processEvents();
  QImage target(b.window->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    b.window->render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["client_w"] = b.window->width();
  state.counters["client_h"] = b.window->height();
  b.window->hide();
}
BENCHMARK(BM_PaintStretched1920x1080)->Unit(benchmark::kMillisecond);

// The same through grab(), which allocates a new pixmap for every call.
void BM_GrabStretched1920x1080(benchmark::State& state) {
  PictureBench& b = pictureBench();
  if (!b.ready) {
    state.SkipWithError("could not write the picture rows");
    return;
  }
  b.window->show();
  b.window->setOuterGeometry(QRect(0, 0, 1920, 1080));
  QApplication::processEvents();
  for (auto _ : state) {
    QPixmap shot = b.window->grab();
    benchmark::DoNotOptimize(shot.cacheKey());
  }
  b.window->hide();
}
BENCHMARK(BM_GrabStretched1920x1080)->Unit(benchmark::kMillisecond);

// 1,000,000 quiet rows and one picture row at the end, in only-picture mode. Quiet rows carry
// only the empty indicator here, which is all the scan reads.
struct QuietBench {
  QTemporaryDir dir;
  test::PlayerWorld world;
  std::unique_ptr<PlaybackWindow> window;
  bool ready = false;

  QuietBench() {
    world.dbPath = dir.filePath(QStringLiteral("录像.edb"));
    TableDatabase& db = world.database;
    if (!db.create(world.dbPath, recordingSchema()) || !db.open(world.dbPath)) return;
    QElapsedTimer timer;
    timer.start();
    for (int n = 1; n <= kQuietRows; ++n) {
      if (!db.addRecord()) return;
    }
    if (!writePictureRow(db, kQuietRows + 1, cameraJpeg(0))) return;
    std::fprintf(stderr, "wrote %d quiet rows in %.1f s\n", kQuietRows, timer.elapsed() / 1000.0);
    db.close();
    window = std::make_unique<PlaybackWindow>(world.links(), std::function<void()>{});
    window->preparePlayback();
    window->播放录像_时钟->setPeriod(0);
    window->简单热键_时钟->setPeriod(0);
    window->播放方式_选择框->setChecked(true);
    ready = world.playback.recordCount == kQuietRows + 1;
  }
};

QuietBench& quietBench() {
  static QuietBench b;
  return b;
}

// One tick from row 1: passes over the quiet rows and shows the picture row.
void BM_OnlyPicturePassOverMillionQuietRows(benchmark::State& state) {
  QuietBench& b = quietBench();
  if (!b.ready) {
    state.SkipWithError("could not write the quiet rows");
    return;
  }
  for (auto _ : state) {
    b.world.database.goFirst();
    b.window->playNextRow();
  }
  if (b.world.playback.recordNo != kQuietRows + 1) state.SkipWithError("wrong row shown");
}
BENCHMARK(BM_OnlyPicturePassOverMillionQuietRows)->Unit(benchmark::kMillisecond);

// For comparison: the same pass row by row through the table database (read the indicator,
// test the end, skip), which is what the scan costs without the database's own search.
void BM_RowByRowPassOverMillionQuietRows(benchmark::State& state) {
  QuietBench& b = quietBench();
  if (!b.ready) {
    state.SkipWithError("could not write the quiet rows");
    return;
  }
  TableDatabase& db = b.world.database;
  const QString indicator = QStringLiteral("指示");
  const QString one = QStringLiteral("1");
  for (auto _ : state) {
    db.goFirst();
    for (;;) {
      if (db.readField(indicator).text == one) break;
      if (db.isAfterLast()) break;
      db.skip();
    }
  }
  if (db.recordNumber() != kQuietRows + 1) state.SkipWithError("wrong row reached");
}
BENCHMARK(BM_RowByRowPassOverMillionQuietRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
