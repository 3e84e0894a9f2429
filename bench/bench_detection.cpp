// One detection tick at the default size (a 336 x 264 camera control, a 337 x 265 frame, steps
// 2 and 2), whole and split into its parts: capture, compare, difference map, display. The
// compare step is measured beside a plain loop over the raw rows of the same frames.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "capture/detection.h"
#include "capture/motion_compare.h"
#include "capture/window_snapshot.h"
#include "qt_bench_main.h"
#include "support/camera_rig.h"
#include "support/form_controls.h"

namespace movarix {
namespace {

constexpr int kWidth = test::CameraRig::kWidth;
constexpr int kHeight = test::CameraRig::kHeight;

// Two frames of the simulated scene, in the camera control the tests use for the parts, and
// the monitor window itself for whole ticks.
struct Bench {
  test::AppWorld world;
  test::CameraRig rig{world.clock};
  std::unique_ptr<MonitorWindow> window;
  QImage sceneA = SimulatedCaptureSystem::sceneFrame(0);
  QImage sceneB = SimulatedCaptureSystem::sceneFrame(1000);  // the object has moved
  QByteArray bmpA;
  QByteArray bmpB;

  Bench() {
    // No debug folder and no sound output: the ticks write no files and play no tone.
    world.ctx->services.debugFolder = QStringLiteral("/nonexistent-movarix-debug");
    world.ctx->services.audio = nullptr;
    window = std::make_unique<MonitorWindow>(*world.ctx);
    window->load();
    test::control<FormTimer>(*window, "延时_时钟")->setPeriod(0);
    // The first activation connects the camera; the ticks below are the benchmark's own.
    test::waitFor([this] { return world.ctx->recording.storeReady(); });
    rig.show(sceneB);
    bmpB = rig.capture();
    rig.show(sceneA);
    bmpA = rig.capture();
  }

  // The monitor window's camera shows the scene.
  void showScene(const QImage& scene) {
    world.cameras.setFixedFrame(scene.copy());
    test::control<VideoDevice>(*window, "视频设备1")->refresh();
  }
};

Bench& bench() {
  static Bench* b = new Bench;  // lives until the process ends, with the application
  return *b;
}

// The detector the monitor window's ticks use, for the length of one benchmark.
class WithDetector {
 public:
  WithDetector(Bench& b, DetectorKind kind) : detection_(b.world.ctx->detection) {
    detection_.detector = kind;
  }
  ~WithDetector() { detection_.detector = DetectorKind::Classic; }
  WithDetector(const WithDetector&) = delete;
  WithDetector& operator=(const WithDetector&) = delete;

 private:
  DetectionState& detection_;
};

void BM_TickStill(benchmark::State& state) {
  Bench& b = bench();
  b.showScene(b.sceneA);
  for (auto _ : state) b.window->runDetectionTick();
}
BENCHMARK(BM_TickStill)->Unit(benchmark::kMicrosecond);

// The steady detector's tick on a still picture (design budget: at most 1.5x the classic
// tick). The camera's picture is the same at every tick, so the tick sees no new frame: the
// steady detector's cheapest case after its first tick.
void BM_TickStillSteady(benchmark::State& state) {
  Bench& b = bench();
  const WithDetector steady(b, DetectorKind::Steady);
  b.showScene(b.sceneA);
  for (auto _ : state) b.window->runDetectionTick();
}
BENCHMARK(BM_TickStillSteady)->Unit(benchmark::kMicrosecond);

// Every tick alarms and shows its frame in 画板1 (no tone: there is no sound output). The
// pictures go A, B, B, A, A, B, ...: the counter swings between a change and a still picture at
// every tick.
void runAlarmTicks(benchmark::State& state, Bench& b) {
  DetectionState& detection = b.world.ctx->detection;
  std::int64_t k = 0;
  int alarms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.showScene(((k + 1) / 2) % 2 ? b.sceneB : b.sceneA);
    ++k;
    detection.lastAlarmMs = -1;
    state.ResumeTiming();
    b.window->runDetectionTick();
    if (detection.lastAlarmMs != -1) ++alarms;
  }
  state.counters["alarm share"] =
      static_cast<double>(alarms) / static_cast<double>(state.iterations());
}

void BM_TickAlarmEveryTick(benchmark::State& state) { runAlarmTicks(state, bench()); }
BENCHMARK(BM_TickAlarmEveryTick)->Unit(benchmark::kMicrosecond);

// The same alarm ticks with recording on: each alarm's frame also becomes a JPEG in a row.
void BM_TickAlarmRecording(benchmark::State& state) {
  Bench& b = bench();
  b.window->setRecording(true);
  if (!b.world.ctx->recording.recording()) state.SkipWithError("recording did not start");
  runAlarmTicks(state, b);
  b.window->setRecording(false);
}
BENCHMARK(BM_TickAlarmRecording)->Unit(benchmark::kMicrosecond);

// A new picture at every tick without an alarm (A, B, A, B: the counter stays put).
void BM_TickNewPictureNoAlarm(benchmark::State& state) {
  Bench& b = bench();
  std::int64_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.showScene(k++ % 2 ? b.sceneB : b.sceneA);
    state.ResumeTiming();
    b.window->runDetectionTick();
  }
}
BENCHMARK(BM_TickNewPictureNoAlarm)->Unit(benchmark::kMicrosecond);

// Ticks that each see a new camera picture, the pictures going round `frames`, with the
// detector `kind`. Pictures of the still room differ only by the sensor's noise: the common
// tick while a room is watched, which neither detector alarms on. Pictures of the crossing
// object alarm the steady detector at every tick.
void runFrames(benchmark::State& state, const std::vector<QImage>& frames, DetectorKind kind) {
  Bench& b = bench();
  const WithDetector detector(b, kind);
  DetectionState& detection = b.world.ctx->detection;
  std::size_t k = 0;
  int alarms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.showScene(frames[k++ % frames.size()]);
    detection.lastAlarmMs = -1;
    state.ResumeTiming();
    b.window->runDetectionTick();
    if (detection.lastAlarmMs != -1) ++alarms;
  }
  state.counters["alarm share"] =
      static_cast<double>(alarms) / static_cast<double>(state.iterations());
}

// Eight pictures 100 ms apart from `fromMs` of the simulated scene.
std::vector<QImage> sceneFrames(std::int64_t fromMs) {
  std::vector<QImage> frames;
  for (int k = 0; k < 8; ++k)
    frames.push_back(SimulatedCaptureSystem::sceneFrame(fromMs + 100 * k));
  return frames;
}

// The object is out of the picture from 2 s to 6 s of each cycle.
const std::vector<QImage>& stillRoom() {
  static const std::vector<QImage> frames = sceneFrames(3000);
  return frames;
}
const std::vector<QImage>& crossing() {
  static const std::vector<QImage> frames = sceneFrames(600);
  return frames;
}

void BM_TickNoisyRoomClassic(benchmark::State& state) {
  runFrames(state, stillRoom(), DetectorKind::Classic);
}
BENCHMARK(BM_TickNoisyRoomClassic)->Unit(benchmark::kMicrosecond);
void BM_TickNoisyRoomSteady(benchmark::State& state) {
  runFrames(state, stillRoom(), DetectorKind::Steady);
}
BENCHMARK(BM_TickNoisyRoomSteady)->Unit(benchmark::kMicrosecond);
void BM_TickCrossingClassic(benchmark::State& state) {
  runFrames(state, crossing(), DetectorKind::Classic);
}
BENCHMARK(BM_TickCrossingClassic)->Unit(benchmark::kMicrosecond);
void BM_TickCrossingSteady(benchmark::State& state) {
  runFrames(state, crossing(), DetectorKind::Steady);
}
BENCHMARK(BM_TickCrossingSteady)->Unit(benchmark::kMicrosecond);

// The detector steps alone on the two frames, alternating: classic, then steady.
void runSteps(benchmark::State& state, DetectorKind kind) {
  Bench& b = bench();
  DetectionState detection;
  detection.detector = kind;
  detection.sampleStepX = detection.sampleStepY = 2;
  DetectorFrame frame;
  std::int64_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PixelBitmap bitmap;
    bitmap.loadBmp(k++ % 2 ? b.bmpB : b.bmpA);
    frame = DetectorFrame(std::move(bitmap));
    state.ResumeTiming();
    benchmark::DoNotOptimize(runDetector(frame, static_cast<std::uint64_t>(k),
                                         QSize(kWidth, kHeight), 50, 300, detection));
  }
}
void BM_StepClassic(benchmark::State& state) { runSteps(state, DetectorKind::Classic); }
BENCHMARK(BM_StepClassic)->Unit(benchmark::kMicrosecond);
void BM_StepSteady(benchmark::State& state) { runSteps(state, DetectorKind::Steady); }
BENCHMARK(BM_StepSteady)->Unit(benchmark::kMicrosecond);

void BM_Capture(benchmark::State& state) {
  Bench& b = bench();
  b.rig.show(b.sceneA);
  for (auto _ : state) {
    QByteArray bytes = b.rig.capture();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMicrosecond);

// The tick's own capture: the control's painted picture kept as it is.
void BM_CaptureFrame(benchmark::State& state) {
  Bench& b = bench();
  b.rig.show(b.sceneA);
  DetectorFrame frame;
  for (auto _ : state) {
    captureWindowFrame(b.rig.video, 0, 0, kWidth, kHeight, frame);
    benchmark::DoNotOptimize(frame.picture().constBits());
  }
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond);

// The same frame written out as a 24-bit bitmap in reused memory (what a row needs).
void BM_CaptureBitmap24(benchmark::State& state) {
  Bench& b = bench();
  b.rig.show(b.sceneA);
  PixelBitmap frame;
  for (auto _ : state) {
    captureWindowBitmap(b.rig.video, 0, 0, kWidth, kHeight, 24, frame);
    benchmark::DoNotOptimize(frame.row24(0));
  }
}
BENCHMARK(BM_CaptureBitmap24)->Unit(benchmark::kMicrosecond);

void BM_LoadFrame(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    PixelBitmap frame;
    frame.loadBmp(b.bmpA);
    benchmark::DoNotOptimize(frame.row24(0));
  }
}
BENCHMARK(BM_LoadFrame)->Unit(benchmark::kMicrosecond);

// The comparison at the default steps and filter, frame against prev, again and again.
template <typename Frame>
void compareRepeatedly(benchmark::State& state, const Frame& frame, const Frame& prev) {
  PixelBitmap map;
  map.createBlank(kWidth, kHeight, 24, 0xFFFFFF);
  int counter = 0;
  for (auto _ : state) {
    counter = compareFrames(frame, prev, 2, 2, 50, map);
    benchmark::DoNotOptimize(counter);
  }
  state.counters["counter"] = counter;
}

void BM_Compare(benchmark::State& state) {
  Bench& b = bench();
  PixelBitmap frame;
  frame.loadBmp(b.bmpA);
  PixelBitmap prev;
  prev.loadBmp(b.bmpB);
  compareRepeatedly(state, frame, prev);
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMicrosecond);

// The same comparison on the pictures the control painted (32-bit, as the tick compares).
void BM_ComparePainted(benchmark::State& state) {
  Bench& b = bench();
  DetectorFrame frame;
  DetectorFrame prev;
  b.rig.show(b.sceneB);
  captureWindowFrame(b.rig.video, 0, 0, kWidth, kHeight, prev);
  b.rig.show(b.sceneA);
  captureWindowFrame(b.rig.video, 0, 0, kWidth, kHeight, frame);
  compareRepeatedly(state, frame, prev);
}
BENCHMARK(BM_ComparePainted)->Unit(benchmark::kMicrosecond);

// The yardstick: the same sampling over the raw rows of the same frames, with nothing but the
// arithmetic (both frames the same size, every sample inside, no outside reads).
void BM_ComparePlainLoop(benchmark::State& state) {
  Bench& b = bench();
  const QImage a = QImage::fromData(b.bmpA, "BMP").convertToFormat(QImage::Format_RGB888);
  const QImage p = QImage::fromData(b.bmpB, "BMP").convertToFormat(QImage::Format_RGB888);
  const int width = a.width();
  const int height = a.height();
  const int stride = (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rawA(static_cast<std::size_t>(stride) * height);
  std::vector<std::uint8_t> rawB(rawA.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(&rawA[static_cast<std::size_t>(y) * stride], a.constScanLine(y), width * 3);
    std::memcpy(&rawB[static_cast<std::size_t>(y) * stride], p.constScanLine(y), width * 3);
  }
  const int mapStride = kWidth * 3;
  std::vector<std::uint8_t> map(static_cast<std::size_t>(mapStride) * kHeight, 0xFF);
  const int noise = 50;
  int counter = 0;
  for (auto _ : state) {
    counter = 0;
    for (int y = 2; y < height; y += 2) {
      const std::uint8_t* ra = &rawA[static_cast<std::size_t>(y) * stride];
      const std::uint8_t* rb = &rawB[static_cast<std::size_t>(y) * stride];
      std::uint8_t* rd = y < kHeight ? &map[static_cast<std::size_t>(y) * mapStride] : nullptr;
      for (int x = 2; x < width; x += 2) {
        if (std::abs(ra[3 * x + 1] - rb[3 * x + 1]) > noise) {
          ++counter;
          if (rd && x < kWidth) rd[3 * x] = rd[3 * x + 1] = rd[3 * x + 2] = 0;
        } else {
          --counter;
        }
      }
    }
    benchmark::DoNotOptimize(counter);
    benchmark::ClobberMemory();
  }
  state.counters["counter"] = counter;
}
BENCHMARK(BM_ComparePlainLoop)->Unit(benchmark::kMicrosecond);

// The difference map as the tick makes it: a white blank and the image handed to 画板2.
void BM_DiffMapImage(benchmark::State& state) {
  Bench& b = bench();
  PixelBitmap map;
  for (auto _ : state) {
    map.createBlank(kWidth, kHeight, 24, 0xFFFFFF);
    test::control<Canvas>(*b.window, "画板2")->setPictureImage(bitmapToImage(map));
  }
}
BENCHMARK(BM_DiffMapImage)->Unit(benchmark::kMicrosecond);

// The same through BMP bytes that the canvas decodes, for comparison.
void BM_DiffMapBmpBytes(benchmark::State& state) {
  Bench& b = bench();
  PixelBitmap map;
  for (auto _ : state) {
    map.createBlank(kWidth, kHeight, 24, 0xFFFFFF);
    test::control<Canvas>(*b.window, "画板2")->setPicture(map.toBmp());
  }
}
BENCHMARK(BM_DiffMapBmpBytes)->Unit(benchmark::kMicrosecond);

// Display: the strength label and, on an alarm, the frame in 画板1 from its BMP bytes.
void BM_DisplayStrength(benchmark::State& state) {
  Bench& b = bench();
  int strength = -4;
  for (auto _ : state) {
    test::control<NumberLabel>(*b.window, "标签1")->setText(QString::number(strength));
    strength = -strength;
  }
}
BENCHMARK(BM_DisplayStrength)->Unit(benchmark::kMicrosecond);

// Painting the strength: the window's number label, and a plain label with the same font and
// colour, each into an image, the number changing at every paint.
template <typename Label>
void BM_PaintStrength(benchmark::State& state) {
  Bench& b = bench();
  Label label{QString()};
  label.setFont(test::control<NumberLabel>(*b.window, "标签1")->font());
  label.setPalette(test::control<NumberLabel>(*b.window, "标签1")->palette());
  label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label.resize(test::control<NumberLabel>(*b.window, "标签1")->size());
  QImage image(label.size(), QImage::Format_RGB32);
  int strength = -1234;
  for (auto _ : state) {
    label.setText(QString::number(strength));
    strength = strength == -1234 ? 567 : -1234;
    label.render(&image);
  }
}
BENCHMARK(BM_PaintStrength<NumberLabel>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintStrength<QLabel>)->Unit(benchmark::kMicrosecond);

void BM_DisplayAlarmPicture(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) test::control<Canvas>(*b.window, "画板1")->setPicture(b.bmpA);
}
BENCHMARK(BM_DisplayAlarmPicture)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
