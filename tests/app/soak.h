#pragma once
// Drives the monitor window through many detection ticks with recording on and the simulated
// camera, as fast as the machine allows, on a clock that moves 100 ms per tick. Used by the
// soak test (a short run) and the soak benchmark (a whole day of ticks).

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "app/app_world.h"
#include "app/monitor_window.h"
#include "support/form_controls.h"

namespace movarix::test {

inline double residentMegabytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return -1;
  return fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct SoakResult {
  long long ticks = 0;
  double seconds = 0;
  double rssStartMb = 0;  // after the warm-up
  double rssEndMb = 0;
  double databaseMb = 0;
  int rows = 0;
  int pictureRows = 0;
};

inline SoakResult runSoak(long long ticks, long long warmupTicks = 2000) {
  AppWorld world;
  MonitorWindow window(*world.ctx);
  window.load();
  test::control<FormTimer>(window, "延时_时钟")->setPeriod(0);
  waitFor([&] { return world.ctx->recording.storeReady(); });
  test::control<QPushButton>(window, "录像_按钮")->click();

  SoakResult result;
  QElapsedTimer timer;
  const std::int64_t start = world.clock.uptimeMs();
  for (long long i = 1; i <= ticks + warmupTicks; ++i) {
    if (i == warmupTicks + 1) {
      FormRuntime::processEvents();
      result.rssStartMb = residentMegabytes();
      timer.start();
    }
    world.clock.set(start + 100 * i);
    test::control<VideoDevice>(window, "视频设备1")->refresh();
    window.runDetectionTick();
    if (i % 10 == 0) window.showRecordingTime();
    if (i % 200 == 0) FormRuntime::processEvents();
  }
  result.seconds = timer.elapsed() / 1000.0;
  FormRuntime::processEvents();
  result.rssEndMb = residentMegabytes();
  result.ticks = ticks;
  test::control<QPushButton>(window, "录像_按钮")->click();
  window.close();

  TableDatabase db;
  if (db.open(world.ctx->recording.databasePath())) {
    result.rows = db.recordCount();
    db.goFirst();
    while (db.seekTextFrom(QStringLiteral("指示"), QStringLiteral("1"))) {
      ++result.pictureRows;
      db.skip();
    }
  }
  result.databaseMb = 0;
  for (const char* suffix : {"", "-wal"}) {
    result.databaseMb +=
        QFileInfo(world.ctx->recording.databasePath() + QLatin1String(suffix)).size() /
        (1024.0 * 1024.0);
  }
  return result;
}

}  // namespace movarix::test
