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
#include "runtime/free_space.h"
#include "runtime/program_folders.h"

namespace movarix {

void registerExitCleanup(AppContext& ctx) {
  ctx.runtime.registerExitRoutine([&ctx] {
    ctx.detection.clear();
    ctx.recording.clear();
  });
}

int runProgram(AppContext& ctx) {
  // The detector's pictures start empty (they are members of its state).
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

  // The debug frames go into a root-level folder that only an administrator can create: its
  // existence is how a user asks for them.
  const QString exeDir = QCoreApplication::applicationDirPath();
  auto ctx = std::make_unique<AppContext>(Services{&clock, &urls, &audio, &keys, &dialogs, &exit,
                                                   cameras.get(), exeDir,
                                                   QDir::rootPath() + QStringLiteral("123"),
                                                   dataFolderFor(exeDir)});
  // Recording and the debug frames leave this much of their disks free.
  constexpr std::int64_t kMinFreeBytes = std::int64_t{1024} * 1024 * 1024;
  StorageFreeSpace freeSpace;
  ctx->recording.setFreeSpaceFloor(&freeSpace, kMinFreeBytes);
  ctx->debugFrameFloor = FreeSpaceFloor(&freeSpace, kMinFreeBytes);
  // Retention is off: every row is kept (keepDays 0, no size limit).
  ctx->recording.setRetention(0, 0);  // settings
  return runProgram(*ctx);
}

}  // namespace movarix
