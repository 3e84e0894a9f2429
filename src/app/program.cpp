#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/autostart.h"
#include "app/monitor_window.h"
#include "app/options.h"
#include "app/push_setup.h"
#include "app/settings.h"
#include "app/web_page.h"
#include "app/web_password.h"
#include "exports/export_common.h"
#include "recording/recording_store.h"
#include "runtime/audio_qt.h"
#include "runtime/desktop_notifier.h"
#include "runtime/desktop_services.h"
#include "runtime/free_space.h"
#include "runtime/printable_text.h"
#include "runtime/program_folders.h"
#include "runtime/terminal.h"
#include "sources/address_text.h"
#include "sources/camera_gst.h"
#include "sources/camera_qt.h"
#include "sources/camera_simulated.h"

namespace movarix {

void registerExitCleanup(AppContext& ctx) {
  ctx.runtime.registerExitRoutine([&ctx] {
    ctx.detection.clear();
    ctx.recording.clear();
  });
}

int runProgram(AppContext& ctx, const WebServerOptions* web) {
  // The detector's pictures start empty (they are members of its state).
  registerExitCleanup(ctx);
  {
    MonitorWindow window(ctx);
    // The page answers from the start, while the camera is still awaited too; it ends before
    // the window it reads goes.
    std::unique_ptr<WebPage> page;
    if (web) {
      page = std::make_unique<WebPage>(ctx, window, *web);
      QString error;
      if (page->start(&error)) {
        std::printf("movarix: the page is at %s\n", qPrintable(page->address()));
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "movarix: the page cannot start: %s; watching goes on without it\n",
                     qPrintable(error));
        page.reset();
      }
    }
    window.load();
    QApplication::exec();
    if (page) page->stop();
  }
  // Messages still queued for the phone get a moment, then are told as not sent.
  ctx.pushNotifier.reset();
  ctx.pushes.stop(PushHub::kQuitWaitMs);
  ctx.runtime.runExitRoutine();
  return 0;
}

namespace {

// Help, version and the list of cameras need no display: they are answered before the program
// looks for one.
bool asksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v" ||
        a == "--list-cameras" || a == "--autostart" || a.startsWith("--autostart=") ||
        a == "--web-password") {
      return true;
    }
  }
  return false;
}

// What to do when the system lists no camera, in one line for the terminal.
void sayNoCamera(const QString& program, int cameraNumber, const QStringList& cameras) {
  if (cameras.isEmpty()) {
    std::fprintf(stderr,
                 "%s: no camera found; watch a video file or a stream with "
                 "`movarix --source FILE|URL`, or try `movarix-demo` (a simulated camera)\n",
                 qPrintable(program));
  } else if (cameraNumber > cameras.size()) {
    std::fprintf(stderr, "%s: no camera %d; the system lists %lld (movarix --list-cameras)\n",
                 qPrintable(program), cameraNumber, static_cast<long long>(cameras.size()));
  }
}

// The address to watch: --source, or else the settings file's source unless --camera was given.
// A password on the command line is readable by every user of the computer: one warning line.
// A settings file's address that can never play: one warning line, and a camera is watched.
QString watchedSource(const QString& program, const ProgramOptions& options,
                      const QString& fromFile, const QString& settingsPath) {
  if (!options.source.isEmpty()) {
    if (!QUrl(options.source).password().isEmpty()) {
      std::fprintf(stderr,
                   "%s: the password given with --source can be read by every user of this "
                   "computer; put the address in %s (key source), readable by you alone\n",
                   qPrintable(program), qPrintable(settingsPath));
    }
    return options.source;
  }
  if (fromFile.isEmpty() || options.cameraGiven) return {};
  if (const QString problem = GstCaptureSystem::addressProblem(fromFile); !problem.isEmpty()) {
    std::fprintf(stderr, "%s: source=\"%s\": %s; a camera is watched\n", qPrintable(settingsPath),
                 qPrintable(shownAddress(fromFile)), qPrintable(problem));
    return {};
  }
  return fromFile;
}

int listCameras(const CaptureSystem& cameras) {
  const QStringList names = cameras.sourceNames();
  for (qsizetype i = 0; i < names.size(); ++i) {
    std::printf("%lld\t%s\n", static_cast<long long>(i + 1),
                printableExcerpt(names[i]).toUtf8().constData());
  }
  if (names.isEmpty()) std::printf("no camera found\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A recording made before files shrank themselves is rewritten once, before anything records,
// so that a size limit brings the file down and not only the rows in it; the progress line
// shows on a terminal, and what happened in one line on standard error.
void shrinkForSizeLimit(const QString& program, TableDatabase& db, const QString& dbPath,
                        const FreeSpace& space) {
  std::optional<ProgressMeter> meter;
  const auto progress = [&](std::int64_t done, std::int64_t total) {
    if (!meter && standardErrorIsTerminal()) {
      std::fprintf(stderr, "%s: rewriting %s so that it shrinks to the size limit\n",
                   qPrintable(program), qPrintable(QDir::toNativeSeparators(dbPath)));
      meter.emplace(
          [](const QByteArray& text) {
            std::fputs(text.constData(), stderr);
            std::fflush(stderr);
          },
          ProgressMeter::Clock{}, QStringLiteral("pages"));
    }
    if (meter) meter->update(done, total);
  };
  const ShrinkSetup setup = makeRecordingShrink(db, dbPath, space, progress);
  if (meter) meter->finish();
  if (!setup.message.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(setup.message));
  }
}

// The settings file the program reads: --settings, or movarix.ini in its settings folder.
QString settingsFilePath(const ProgramOptions& options) {
  if (!options.settingsFile.isEmpty()) return QFileInfo(options.settingsFile).absoluteFilePath();
  const QString folder = configFolderFor(QCoreApplication::applicationDirPath(), MakeFolder::No);
  return QDir(folder).filePath(kSettingsFileName);
}

// Writes or removes the login entry, which starts this program with its settings file.
int changeAutostart(const ProgramOptions& options) {
  const AutostartOutcome outcome =
      setAutostart(*options.autostart, autostartFolder(), QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--settings"), settingsFilePath(options)});
  std::fprintf(outcome.ok ? stdout : stderr, "%s\n", qPrintable(outcome.message));
  return outcome.ok ? 0 : 1;
}

void printOutcome(const ParsedOptions& parsed) {
  std::fputs(parsed.message.toLocal8Bit().constData(),
             parsed.outcome == ParsedOptions::Outcome::Exit ? stdout : stderr);
  if (parsed.outcome == ParsedOptions::Outcome::Error) std::fputc('\n', stderr);
}

}  // namespace

int runDesktopProgram(int argc, char** argv, bool simulatedCamera) {
  if (asksForHelpOrVersion(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    const ParsedOptions parsed = parseOptions(QCoreApplication::arguments());
    if (parsed.outcome == ParsedOptions::Outcome::Run && parsed.options.autostart) {
      useProgramFolderNames();
      return changeAutostart(parsed.options);
    }
    if (parsed.outcome == ParsedOptions::Outcome::Run && parsed.options.webPassword) {
      useProgramFolderNames();
      return runWebPassword(settingsFilePath(parsed.options), stdin, stdout, stderr);
    }
    if (parsed.outcome == ParsedOptions::Outcome::Run && parsed.options.listCameras) {
      if (simulatedCamera) {
        SteadyClock clock;
        return listCameras(SimulatedCaptureSystem(clock));
      }
      return listCameras(QtCaptureSystem());
    }
    printOutcome(parsed);
    return parsed.exitCode;
  }
  // Headless, the window is drawn on Qt's offscreen platform, chosen before Qt looks for a
  // display: detection sees the same painted picture as on a screen.
  // --notify-test shows nothing either: it needs no display.
  const bool headless = std::any_of(argv + 1, argv + argc, [](const char* a) {
    return QByteArray(a) == "--headless" || QByteArray(a) == "--notify-test";
  });
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without a display Qt would abort the process; say so in one line instead.
  if (const QString problem = missingDisplayMessage(argc, argv); !problem.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "movarix", qPrintable(problem));
    return 1;
  }
  QApplication app(argc, argv);
  useProgramFolderNames();
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
  const ParsedOptions parsed = parseOptions(QCoreApplication::arguments());
  if (parsed.outcome != ParsedOptions::Outcome::Run) {
    printOutcome(parsed);
    return parsed.exitCode;
  }
  SteadyClock clock;
  DesktopUrlOpener urls;
  QtAudioOutput audio;
  ApplicationKeyState keys;
  app.installEventFilter(&keys);
  DesktopDialogs desktopDialogs;
  // Headless, a box would wait for a click nobody can make: the messages go to standard error.
  StandardErrorDialogs lineDialogs;
  Dialogs& dialogs = headless ? static_cast<Dialogs&>(lineDialogs) : desktopDialogs;
  ImmediateExit exit;

  // movarix.ini lives where the settings of this copy of the program belong; the command line
  // wins over it. A bad key or value is told on standard error and its default used.
  const QString program = QString::fromLocal8Bit(argc > 0 ? argv[0] : "movarix");
  const QString exeDir = QCoreApplication::applicationDirPath();
  const QString settingsPath = settingsFilePath(parsed.options);
  const LoadedSettings settings = loadSettingsFile(settingsPath, parsed.options.settings);
  for (const QString& warning : settings.warnings) {
    std::fprintf(stderr, "%s\n", qPrintable(warning));
  }
  const QString source =
      watchedSource(program, parsed.options, settings.values.source, settingsPath);

  if (parsed.options.notifyTest) {
    // No camera is started for a test message: a still picture given as the source (a JPEG or
    // PNG file) is the test's, else a made-up picture stands for the camera's.
    AppContext test(Services{&clock, &urls, &audio, &keys, &dialogs, &exit, exeDir, QString(),
                             dataFolderFor(exeDir), nullptr},
                    nullptr);
    for (const QString& line : setUpPushes(test, settings.values)) {
      std::fprintf(stderr, "movarix: %s\n", qPrintable(line));
    }
    QImage picture;
    if (!source.isEmpty() && QFileInfo(source).isFile()) picture.load(source);
    if (picture.isNull()) picture = madeTestPicture();
    return runNotifyTest(test, picture);
  }

  std::unique_ptr<CaptureSystem> cameras;
  int cameraNumber = parsed.options.cameraNumber;
  if (!source.isEmpty()) {
    cameras = std::make_unique<GstCaptureSystem>(source, settings.values.sourceCertificate);
    cameraNumber = 1;
  } else if (simulatedCamera) {
    cameras = std::make_unique<SimulatedCaptureSystem>(clock);
  } else {
    cameras = std::make_unique<QtCaptureSystem>();
    sayNoCamera(program, cameraNumber, cameras->sourceNames());
  }

  // Notifications: as the settings say, else wherever the session has a service for them.
  const QDBusConnection session = QDBusConnection::sessionBus();
  const bool notify = settings.values.notify.has_value() ? *settings.values.notify
                                                         : DBusNotifier::servicePresent(session);
  std::unique_ptr<DBusNotifier> notifier;
  if (notify) notifier = std::make_unique<DBusNotifier>(session);
  // The debug frames go into a root-level folder that only an administrator can create: its
  // existence is how a user asks for them.
  auto ctx = std::make_unique<AppContext>(
      Services{&clock, &urls, &audio, &keys, &dialogs, &exit, exeDir,
               QDir::rootPath() + QStringLiteral("123"), dataFolderFor(exeDir), notifier.get()},
      cameras.get(), cameraNumber);
  ctx->autoRecord = settings.values.autoRecord;
  if (settings.values.notifyGapSeconds > 0)
    ctx->pageEpisodeGapMs = std::int64_t{settings.values.notifyGapSeconds} * 1000;
  // The pushes to the phone: armed as kept beside the recording, or as --armed says.
  ctx->arming = Arming(QDir(ctx->services.dataDir).filePath(QStringLiteral("armed.ini")));
  if (parsed.options.armed) ctx->arming.setArmed(*parsed.options.armed, ArmSource::CommandLine);
  if (!ctx->arming.writeError().isEmpty()) {
    std::fprintf(stderr, "movarix: the armed state cannot be kept: %s\n",
                 qPrintable(ctx->arming.writeError()));
  }
  for (const QString& line : setUpPushes(*ctx, settings.values)) {
    std::fprintf(stderr, "movarix: %s\n", qPrintable(line));
  }
  ctx->headless = headless;
  ctx->alarmCommand.setCommand(settings.values.onAlarm,
                               std::int64_t{settings.values.onAlarmGapSeconds} * 1000,
                               std::int64_t{settings.values.onAlarmTimeoutSeconds} * 1000);
  // Recording and the debug frames leave this much of their disks free.
  const std::int64_t minFreeBytes = std::int64_t{settings.values.minFreeMB} * 1024 * 1024;
  StorageFreeSpace freeSpace;
  ctx->recording.setFreeSpaceFloor(&freeSpace, minFreeBytes);
  ctx->debugFrameFloor = FreeSpaceFloor(&freeSpace, minFreeBytes);
  ctx->freeSpace = &freeSpace;
  // Retention: the oldest rows go, in small batches while recording, by age and by size.
  ctx->recording.setRetention(settings.values.keepDays,
                              std::int64_t{settings.values.maxRecordingMB} * 1024 * 1024);
  if (settings.values.maxRecordingMB > 0) {
    shrinkForSizeLimit(program, ctx->database, dbPathFor(ctx->services.dataDir), freeSpace);
  }
  ctx->detection.detector = settings.values.detector;
  QImage maskPicture;
  if (const QString warning = loadMaskPicture(settings.values.mask, maskPicture);
      !warning.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(warning));
  }
  ctx->detection.mask = SampleMask(maskPicture);
  // The page: what may listen where is decided here, each refusal or warning in one line.
  const WebPlan web = planWebPage(settings.values, settingsPath);
  for (const QString& line : web.lines) std::fprintf(stderr, "%s\n", qPrintable(line));
  if (headless && !web.on) {
    std::fprintf(stderr,
                 "movarix: --headless without the page (--web): nothing shows what the camera "
                 "sees but the recording\n");
  }
  return runProgram(*ctx, web.on ? &web.options : nullptr);
}

}  // namespace movarix
