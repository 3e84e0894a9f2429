/*
 * Turns the program's command line into a ParsedOptions. One QCommandLineParser is given the fixed
 * options, then one option per push key and per settings key from their tables, and the arguments
 * are parsed. Help and version end early with a message, and every problem ends with an Error
 * outcome and exit code 2. Otherwise the value options that mirror movarix.ini go unchecked into
 * options.settings under their own names, while the flags, --armed, --autostart, --camera and
 * --source are checked and set in their own fields.
 */
#include "app/options.h"

#include <QCommandLineParser>

#include "app/settings.h"
#include "sources/camera_gst.h"

namespace movarix {

namespace {

// Builds the one-line Error result that every check below returns; it is a fresh object, so
// options already filled into the caller's r are dropped along with the failure.
ParsedOptions failure(const QString& message) {
  ParsedOptions r;
  r.outcome = ParsedOptions::Outcome::Error;
  r.message = message;
  r.exitCode = 2;
  return r;
}

}  // namespace

ParsedOptions parseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Watches a camera, a network camera or a video file for movement."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption camera(QStringLiteral("camera"),
                                  QStringLiteral("Watch the N-th camera the system lists "
                                                 "(default 1)."),
                                  QStringLiteral("N"));
  const QCommandLineOption source(
      QStringLiteral("source"),
      QStringLiteral("Watch a network camera or a video file instead of a camera: rtsp://..., "
                     "http://... (MJPEG or any stream GStreamer plays), https://..., or a file "
                     "path (played in a loop)."),
      QStringLiteral("ADDRESS"));
  const QCommandLineOption listCameras(
      QStringLiteral("list-cameras"),
      QStringLiteral("Print the cameras the system lists, each with the N that --camera takes."));
  const QCommandLineOption detector(
      kDetectorKey,
      QStringLiteral("The motion detector (movarix.ini: detector; default classic). classic "
                     "alarms when the number of changed points jumps from one look to the next, "
                     "so a person walking at an even pace can go unseen. steady compares each "
                     "look with a slowly learnt picture of the still room: it keeps alarming "
                     "while anything moves, catches small movers such as a cat, and ignores "
                     "noise and changes of light; what stops and stays is learnt as part of the "
                     "room within about 10 s."),
      QStringLiteral("classic|steady"));
  const QCommandLineOption mask(
      kMaskKey,
      QStringLiteral("A picture (PNG, any size) laid over the camera picture, stretched to it: "
                     "its black parts are never watched (movarix.ini: mask; default none)."),
      QStringLiteral("FILE"));
  const QCommandLineOption sourceCertificate(
      kSourceCertificateOption,
      QStringLiteral("For an https:// source: the camera's own certificate (a PEM file) to check "
                     "its certificate against, in place of the system's store (movarix.ini: "
                     "sourceCertificate)."),
      QStringLiteral("FILE"));
  const QCommandLineOption autostart(
      QStringLiteral("autostart"),
      QStringLiteral("on: start this program, with its settings file, when you log in; off: no "
                     "longer. Says what it did and ends."),
      QStringLiteral("on|off"));
  const QCommandLineOption settingsFile(
      QStringLiteral("settings"),
      QStringLiteral("Read the settings from FILE instead of movarix.ini in the program's "
                     "settings folder."),
      QStringLiteral("FILE"));
  const QCommandLineOption record(
      QString(kAutoRecordOption),
      QStringLiteral("Start recording as soon as the camera is live (movarix.ini: autoRecord)."));
  const QCommandLineOption notify(
      QString(kNotifyOption),
      QStringLiteral("Show a desktop notification at an alarm, at most once a minute "
                     "(movarix.ini: notify; default on when the desktop shows notifications)."),
      QStringLiteral("on|off"));
  const QCommandLineOption onAlarm(
      QString(kOnAlarmOption),
      QStringLiteral("Start this program at an alarm, with the alarm picture (a JPEG file) and "
                     "the time as its last two arguments; never through a shell, double quotes "
                     "group words (movarix.ini: onAlarm)."),
      QStringLiteral("COMMAND"));
  const QCommandLineOption web(
      kWebKey,
      QStringLiteral("Serve the page (the live picture, the alarms, the recordings, the record "
                     "button) at PORT on 127.0.0.1, or at ADDRESS:PORT; beyond this computer "
                     "only with a password set (movarix.ini: web; HTTPS with webCertificate and "
                     "webKey)."),
      QStringLiteral("[ADDRESS:]PORT"));
  const QCommandLineOption webPassword(
      QStringLiteral("web-password"),
      QStringLiteral("Ask for the page's password (twice at a terminal, once from a pipe), store "
                     "its salted hash in the settings file, readable by you alone, and end."));
  const QCommandLineOption headless(
      QStringLiteral("headless"),
      QStringLiteral("Watch with no window on a screen and no tray icon, watched through the "
                     "page alone (--web): for a home server or a user service."));
  const QCommandLineOption notifyEnd(
      kNotifyEndOption,
      QStringLiteral("Push a message also when an alarm episode ends, with how long it lasted "
                     "(movarix.ini: notifyEnd; default off)."),
      QStringLiteral("on|off"));
  const QCommandLineOption armed(
      QStringLiteral("armed"),
      QStringLiteral("on: alarms are pushed to the phone; off: not (detection, recording and the "
                     "tone go on). Kept until changed (the tray's menu, the page)."),
      QStringLiteral("on|off"));
  const QCommandLineOption notifyTest(
      QStringLiteral("notify-test"),
      QStringLiteral("Send a test message, with a picture from --source when one is given, to "
                     "every push channel configured, say what each did and end."));
  // The parser keeps its own copies; these local objects remain the handles passed to isSet and
  // value after parsing.
  parser.addOptions({camera, source, listCameras, detector, mask, autostart, settingsFile, record,
                     notify, onAlarm, web, webPassword, headless, sourceCertificate, notifyEnd,
                     armed, notifyTest});
  // Each push option is kept in this vector as well as added to the parser, so the loop after
  // parsing can walk exactly these and store any that was given under its own name.
  std::vector<QCommandLineOption> pushOptions;
  for (const PushKey& key : pushKeys()) {
    pushOptions.emplace_back(QString::fromLatin1(key.option),
                             QStringLiteral("%1 (movarix.ini: %2).")
                                 .arg(QString::fromUtf8(key.help), QLatin1String(key.iniKey)),
                             QString::fromLatin1(key.valueName));
    parser.addOption(pushOptions.back());
  }
  // The settings keys of movarix.ini, the same names on the command line; their values are
  // checked with the file's, so that both give the same warnings.
  std::vector<QCommandLineOption> settingOptions;
  for (const SettingKey& key : settingKeys()) {
    // Every setting option takes a value named N and shows its key's default in the help, as "help
    // (movarix.ini: key; default D)."; the value given is not checked here.
    settingOptions.emplace_back(QString::fromLatin1(key.option),
                                QStringLiteral("%1 (movarix.ini: %2; default %3).")
                                    .arg(QString::fromUtf8(key.help), QLatin1String(key.iniKey))
                                    .arg(key.defaultValue()),
                                QStringLiteral("N"));
    parser.addOption(settingOptions.back());
  }

  ParsedOptions r;
  // An unknown option or a missing value fails here with the parser's own text, before help is
  // tested, so "--help --bogus" reports the error rather than printing help.
  if (!parser.parse(arguments)) return failure(parser.errorText());
  if (parser.isSet(help)) {
    r.outcome = ParsedOptions::Outcome::Exit;
    r.message = parser.helpText();
    return r;
  }
  // Help wins over version when both are given, since it is tested first; the version line is the
  // application name, a space, the version and a line end.
  if (parser.isSet(version)) {
    r.outcome = ParsedOptions::Outcome::Exit;
    r.message = QCoreApplication::applicationName() + QLatin1Char(' ') +
                QCoreApplication::applicationVersion() + QLatin1Char('\n');
    return r;
  }
  // Anything that is not an option, such as a bare file name "clip.mp4", is refused; only the
  // first such argument is named in the message.
  if (!parser.positionalArguments().isEmpty()) {
    return failure(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  }
  // The map key is the option's first name, without dashes: a setting option given as --NAME 5
  // becomes settings[NAME] = "5", passed on as the text given.
  for (const QCommandLineOption& option : settingOptions) {
    if (parser.isSet(option))
      r.options.settings[option.names().constFirst()] = parser.value(option);
  }
  // The record flag takes no value, so it is stored as the text "on", the same form a value option
  // would give.
  if (parser.isSet(record)) r.options.settings[kAutoRecordOption] = QStringLiteral("on");
  for (const QCommandLineOption& option : pushOptions) {
    if (parser.isSet(option))
      r.options.settings[option.names().constFirst()] = parser.value(option);
  }
  // These seven value options are stored unchecked like the ones above; "--detector steady", for
  // instance, arrives as the string "steady".
  for (const QCommandLineOption* option :
       {&detector, &mask, &notify, &onAlarm, &web, &sourceCertificate, &notifyEnd}) {
    if (parser.isSet(*option))
      r.options.settings[option->names().constFirst()] = parser.value(*option);
  }
  r.options.listCameras = parser.isSet(listCameras);
  r.options.webPassword = parser.isSet(webPassword);
  r.options.headless = parser.isSet(headless);
  r.options.notifyTest = parser.isSet(notifyTest);
  // Only the exact lowercase words are taken: "on" gives true, "off" gives false, and "On" or
  // "yes" gives an Error; when the option is absent, armed stays empty.
  if (parser.isSet(armed)) {
    const QString v = parser.value(armed);
    if (v != QLatin1String("on") && v != QLatin1String("off")) {
      return failure(QStringLiteral("--armed takes on or off, not '%1'.").arg(v));
    }
    r.options.armed = v == QLatin1String("on");
  }
  // value() of an option that was not given is an empty string, which here stands for the default
  // settings file.
  r.options.settingsFile = parser.value(settingsFile);
  // Same on/off rule as --armed; when absent, autostart stays empty.
  if (parser.isSet(autostart)) {
    const QString v = parser.value(autostart);
    if (v != QLatin1String("on") && v != QLatin1String("off")) {
      return failure(QStringLiteral("--autostart takes on or off, not '%1'.").arg(v));
    }
    r.options.autostart = v == QLatin1String("on");
  }
  // The conflict is checked before either value, so "--camera 0 --source x" reports the conflict,
  // not the bad number.
  if (parser.isSet(camera) && parser.isSet(source)) {
    return failure(QStringLiteral("--camera and --source cannot be given together."));
  }
  if (parser.isSet(camera)) {
    bool ok = false;
    // A non-number ("two") and a number below 1 ("0") both fail; "--camera 3" gives cameraNumber 3
    // and cameraGiven true, which tells an explicit --camera 1 apart from the default.
    const int n = parser.value(camera).toInt(&ok);
    if (!ok || n < 1) {
      return failure(QStringLiteral("--camera needs a camera number from 1 on, not '%1'.")
                         .arg(parser.value(camera)));
    }
    r.options.cameraNumber = n;
    r.options.cameraGiven = true;
  }
  if (parser.isSet(source)) {
    const QString address = parser.value(source);
    // An empty problem text means the address is accepted; otherwise the message reads "--source:
    // " followed by the problem and a full stop.
    if (const QString problem = GstCaptureSystem::addressProblem(address); !problem.isEmpty()) {
      return failure(QStringLiteral("--source: ") + problem + QLatin1Char('.'));
    }
    r.options.source = address;
  }
  // Reached only when every check passed, so the outcome stays Run and exitCode 0.
  return r;
}

}  // namespace movarix
