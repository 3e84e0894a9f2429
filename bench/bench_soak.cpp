// A day of detection ticks (864,000 at 100 ms) with recording on and the simulated camera, as
// fast as the machine allows: time taken, resident memory after the warm-up and at the end,
// the database size. MOVARIX_SOAK_TICKS sets another count.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/soak.h"
#include "qt_bench_main.h"

static void BM_DayOfTicks(benchmark::State& state) {
  long long ticks = 864'000;
  if (const char* env = std::getenv("MOVARIX_SOAK_TICKS")) ticks = std::atoll(env);
  for (auto _ : state) {
    const movarix::test::SoakResult r = movarix::test::runSoak(ticks);
    state.counters["ticks"] = static_cast<double>(r.ticks);
    state.counters["seconds"] = r.seconds;
    state.counters["ms_per_tick"] = r.seconds * 1000.0 / static_cast<double>(r.ticks);
    state.counters["rss_start_MB"] = r.rssStartMb;
    state.counters["rss_end_MB"] = r.rssEndMb;
    state.counters["database_MB"] = r.databaseMb;
    state.counters["rows"] = r.rows;
    state.counters["picture_rows"] = r.pictureRows;
  }
}
BENCHMARK(BM_DayOfTicks)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
