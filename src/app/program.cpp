#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <memory>

#include "app/monitor_window.h"
#include "runtime/audio_qt.h"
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
  // Without a display Qt would abort the process; say so in one line instead.
  if (const QString problem = missingDisplayMessage(argc, argv); !problem.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "movarix", qPrintable(problem));
    return 1;
  }
  QApplication app(argc, argv);
  // The program reads no command line, environment or configuration: argv only reaches Qt.
  SteadyClock clock;
  DesktopUrlOpener urls;
  QtAudioOutput audio;
  ApplicationKeyState keys;
  app.installEventFilter(&keys);
  DesktopDialogs dialogs;
  ImmediateExit exit;

  std::unique_ptr<CaptureSystem> cameras;
  if (simulatedCamera) {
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
                           QDir::rootPath() + QStringLiteral("123")};
  return runProgram(*ctx);
}

}  // namespace movarix
