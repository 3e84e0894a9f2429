// The person detector's cost: one inference of the converted NanoDet net on one thread (as the
// program's watch runs it), on a whole 640 x 424 picture and on a small moving area's region,
// with median and 90th percentile over the repetitions. Needs the net (`make model`).
//   build/bench/bench_person --benchmark_repetitions=20 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "classify/object_finder.h"

namespace movarix {
namespace {

const QString kModel = QStringLiteral(MOVARIX_MODEL_DIR "/person-nanodet.onnx");

std::unique_ptr<ObjectFinder>& finder() {
  static std::unique_ptr<ObjectFinder> f = [] {
    QString error;
    auto loaded = ObjectFinder::load(kModel, FinderKind::NanoDet, &error);
    if (!loaded) std::fprintf(stderr, "bench_person: %s\n", qPrintable(error));
    return loaded;
  }();
  return f;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void inference(benchmark::State& state, QRect region) {
  if (!finder()) {
    state.SkipWithError("no net: `make model` fetches and converts it");
    return;
  }
  const QImage picture(QStringLiteral("/usr/share/darknet/data/person.jpg"));
  if (picture.isNull()) {
    state.SkipWithError("no picture: Debian's darknet package holds it");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(finder()->find(picture, region, 0.5f));
  }
}

void BM_InferenceWholePicture(benchmark::State& state) { inference(state, QRect()); }
void BM_InferenceMovingArea(benchmark::State& state) {
  inference(state, QRect(150, 100, 160, 300));
}

BENCHMARK(BM_InferenceWholePicture)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); });
BENCHMARK(BM_InferenceMovingArea)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); });

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
