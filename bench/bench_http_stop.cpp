// How soon HttpStream::stop() returns while the reader waits, in each of its stages: a name
// lookup that never ends and a connection that never completes (through the dialer seam), a
// reply's header of which one byte has come, and a body that says nothing. The reader's goal
// is 300 ms whatever it waits for; its waits are cut into slices of HttpStream::kSliceMs.
//   build/bench/bench_http_stop --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "sources/http_stream.h"
#include "support/hanging_dialer.h"

namespace movarix {
namespace {

using Hang = test::HangingDialer::Hang;
enum Stage { kLookup, kConnect, kHeader, kBody };
constexpr int kHour = 3600 * 1000;

void BM_HttpStreamStop(benchmark::State& state) {
  const auto stage = static_cast<Stage>(state.range(0));
  // A server without an event loop: the system accepts the connection, and the bench answers
  // by hand.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  double worstMs = 0;
  for (auto _ : state) {
    const auto dialer = std::make_shared<test::HangingDialer>(stage == kLookup    ? Hang::lookup
                                                              : stage == kConnect ? Hang::connect
                                                                                  : Hang::nowhere);
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    HttpStream::Handlers handlers;
    handlers.started = [&](const QByteArray&) {
      const std::lock_guard guard(lock);
      started = true;
      changed.notify_all();
    };
    HttpStream stream(QUrl(QStringLiteral("http://camera.test:%1/video").arg(server.serverPort())),
                      handlers, dialer, HttpStream::Deadlines{kHour, kHour, kHour, kHour});
    stream.start();
    std::unique_ptr<QTcpSocket> peer;
    if (stage == kLookup || stage == kConnect) {
      if (!dialer->waitHeld()) state.SkipWithError("the reader was never held");
    } else {
      // The request in whole, then one byte of the header, or all of it.
      if (!server.waitForNewConnection(10000)) state.SkipWithError("no connection");
      peer.reset(server.nextPendingConnection());
      QByteArray request;
      while (peer && !request.contains("\r\n\r\n") && peer->waitForReadyRead(10000))
        request += peer->readAll();
      peer->write(stage == kHeader ? "H" : "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
      peer->waitForBytesWritten(10000);
      if (stage == kBody) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return started; });
      }
    }
    QElapsedTimer timer;
    timer.start();
    stream.stop();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1000);
    worstMs = std::max(worstMs, ms);
    dialer->release();
  }
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_HttpStreamStop)
    ->ArgName("stage")
    ->Arg(kLookup)
    ->Arg(kConnect)
    ->Arg(kHeader)
    ->Arg(kBody)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
