#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <memory>

#include "app/monitor_window.h"
#include "runtime/audio_qt.h"
#include "runtime/camera_qt.h"
#include "runtime/camera_simulated.h"
#include "runtime/desktop_services.h"
#include "runtime/program_folders.h"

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
  useProgramFolderNames();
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
  const QString exeDir = QCoreApplication::applicationDirPath();
  ctx->services = Services{&clock,
                           &urls,
                           &audio,
                           &keys,
                           &dialogs,
                           &exit,
                           cameras.get(),
                           exeDir,
                           QDir::rootPath() + QStringLiteral("123"),
                           dataFolderFor(exeDir)};
  return runProgram(*ctx);
}

}  // namespace movarix
