// From an alarm heard by the notifier to the message at a receiver on loopback, per channel:
// 50 episodes, one after the other, each timed from the alarm to the receiver's first byte of
// its request (the receiver stamps it with the same monotonic clock). The receivers are the
// tests' own (tests/tools/push_stub.py). Goal: p99 at most 1 s, mail at most 2 s.
// And the memory a channel's queue holds while its server refuses everything.
//   build/bench/bench_push --benchmark_counters_tabular=true
// Measured here (2-core machine shared with other builds, load 10-14), 1280 x 720 frames:
// alarm to receiver p50 / p99: ntfy 17 / 61 ms, Telegram 13 / 86 ms, webhook 12 / 36 ms, mail
// (STARTTLS, login) 48 / 416 ms. A refused channel's queue: +18.9 MB at 64 messages, +22.8 MB at
// 1,000 (the frame is a noisy pattern whose JPEGs are near the 300 KB bound: 64 of them are the
// bulk).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>

#include "outlets/curl_channels.h"
#include "outlets/push_delivery.h"
#include "outlets/push_notifier.h"
#include "qt_bench_main.h"
#include "support/push_stub.h"

namespace movarix {
namespace {

constexpr int kEpisodes = 50;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QImage benchFrame() {
  QImage i(1280, 720, QImage::Format_RGB32);
  for (int y = 0; y < i.height(); ++y) {
    for (int x = 0; x < i.width(); ++x) i.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  return i;
}

void BM_AlarmToReceiver(benchmark::State& state) {
  const int which = int(state.range(0));
  QTemporaryDir folder;
  if (which == 3 && !test::makeTestCertificates(folder.path())) {
    state.SkipWithError("no openssl for the mail receiver's certificate");
    return;
  }
  const QStringList tls = which == 3 ? QStringList{folder.filePath(QStringLiteral("leaf.pem")),
                                                   folder.filePath(QStringLiteral("leaf.key"))}
                                     : QStringList{};
  test::PushStub stub(which == 3 ? QStringLiteral("smtp") : QStringLiteral("http"),
                      which == 3 ? QStringLiteral("250") : QStringLiteral("200"), tls);
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(stub.port());
  const CurlCommon common{folder.filePath(QStringLiteral("ca.pem"))};
  PushHub hub;
  switch (which) {
    case 0:
      hub.add(makeNtfyChannel({base + QStringLiteral("/alarms"), {}}, common));
      break;
    case 1:
      hub.add(makeTelegramChannel({QStringLiteral("1:x"), QStringLiteral("42"), base}, common));
      break;
    case 2:
      hub.add(makeWebhookChannel({base + QStringLiteral("/hook")}, common));
      break;
    default:
      hub.add(makeMailChannel({QStringLiteral("smtp://127.0.0.1:%1").arg(stub.port()),
                               QStringLiteral("me"),
                               QStringLiteral("mail-secret"),
                               QStringLiteral("cam@example.org"),
                               {QStringLiteral("me@example.org")}},
                              common));
  }
  state.SetLabel(hub.channels().constFirst().toStdString());
  test::FakeClock clock;
  Arming arming;
  PushNotifier notifier(clock, arming, {}, [&hub](const PushMessage& m) { hub.post(m); });
  const QImage frame = benchFrame();
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < kEpisodes; ++i) {
      clock.advance(kNotifyEpisodeGapMs);
      // Each alarm its own frame object, so that no encoding is shared between episodes.
      QImage own = frame.copy();
      const double start = monotonicSeconds();
      notifier.heard(MonitorEvent::alarm(own, QDateTime::currentDateTime()));
      if (!stub.waitForRequests(std::size_t(i) + 1)) {
        state.SkipWithError("the receiver saw no message");
        return;
      }
      latencies.push_back(stub.requests()[std::size_t(i)].value(QStringLiteral("at")).toDouble() -
                          start);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())))];
  };
  state.counters["p50_ms"] = at(0.50) * 1000;
  state.counters["p99_ms"] = at(0.99) * 1000;
  state.counters["max_ms"] = latencies.back() * 1000;
}
BENCHMARK(BM_AlarmToReceiver)
    ->ArgName("channel")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Resident memory while a channel's server refuses every connection: 1,000 alarm messages, each
// with a 1280 x 720 frame of its own, queued one after the other (each posted once the previous
// one's picture is encoded). Goal: at most +16 MB, flat once the queue holds its 64.
std::int64_t residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

void BM_QueuedWhileRefused(benchmark::State& state) {
  const QImage frame = benchFrame();
  std::int64_t before = 0;
  std::int64_t atFull = 0;
  std::int64_t atEnd = 0;
  for (auto _ : state) {
    PushHub hub;
    // Nothing listens on port 9 of the loopback: every attempt is refused at once, and retried.
    hub.add(makeWebhookChannel({QStringLiteral("http://127.0.0.1:9/hook")}, {}));
    before = residentBytes();
    for (int i = 1; i <= 1'000; ++i) {
      PushMessage m;
      m.picture = std::make_shared<const PushPicture>(frame.copy());
      const auto picture = m.picture;
      hub.post(m);
      m = PushMessage();
      while (!picture->encoded()) QThread::usleep(200);
      if (i == 64) atFull = residentBytes();
    }
    atEnd = residentBytes();
    state.counters["queued"] = double(hub.statuses().front().queued);
    state.counters["dropped"] = double(hub.statuses().front().dropped);
    hub.stop(0);
  }
  state.counters["rss_full_MB"] = double(atFull - before) / (1024 * 1024);
  state.counters["rss_end_MB"] = double(atEnd - before) / (1024 * 1024);
}
BENCHMARK(BM_QueuedWhileRefused)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
