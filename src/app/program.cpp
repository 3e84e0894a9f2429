#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <memory>

#include "app/monitor_window.h"
#include "app/options.h"
#include "runtime/audio_qt.h"
#include "runtime/camera_gst.h"
#include "runtime/camera_qt.h"
#include "runtime/camera_simulated.h"
#include "runtime/desktop_services.h"

namespace movarix {

void registerExitCleanup(AppContext& ctx) {
  ctx.runtime.registerExitRoutine([&ctx] {
    ctx.state.diffMap.clear();
    ctx.state.prevFrame.clear();
    ctx.state.dbPath.clear();
    ctx.state.recordDir.clear();
  });
}

int runProgram(AppContext& ctx) {
  // diffMap and prevFrame start empty (they are members of the state).
  registerExitCleanup(ctx);
  {
    MonitorWindow window(ctx);
    window.load();
    QApplication::exec();
  }
  ctx.runtime.runExitRoutine();
  return 0;
}

int runDesktopProgram(int argc, char** argv, bool simulatedCamera) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral("1.1"));
  const ParsedOptions parsed = parseOptions(QCoreApplication::arguments());
  if (parsed.outcome != ParsedOptions::Outcome::Run) {
    std::fputs(parsed.message.toLocal8Bit().constData(),
               parsed.outcome == ParsedOptions::Outcome::Exit ? stdout : stderr);
    if (parsed.outcome == ParsedOptions::Outcome::Error) std::fputc('\n', stderr);
    return parsed.exitCode;
  }
  SteadyClock clock;
  DesktopUrlOpener urls;
  QtAudioOutput audio;
  ApplicationKeyState keys;
  app.installEventFilter(&keys);
  DesktopDialogs dialogs;
  ImmediateExit exit;

  std::unique_ptr<CaptureSystem> cameras;
  int cameraNumber = parsed.options.cameraNumber;
  if (!parsed.options.source.isEmpty()) {
    cameras = std::make_unique<GstCaptureSystem>(parsed.options.source);
    cameraNumber = 1;
  } else if (simulatedCamera) {
    cameras = std::make_unique<SimulatedCaptureSystem>(clock);
  } else {
    cameras = std::make_unique<QtCaptureSystem>();
  }

  auto ctx = std::make_unique<AppContext>();
  ctx->services = Services{&clock,
                           &urls,
                           &audio,
                           &keys,
                           &dialogs,
                           &exit,
                           cameras.get(),
                           QCoreApplication::applicationDirPath(),
                           QDir::rootPath() + QStringLiteral("123"),
                           cameraNumber};
  return runProgram(*ctx);
}

}  // namespace movarix
