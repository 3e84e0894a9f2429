/*
 * Checks the command-line parser and the settings loader from the outside. parseOptions takes the
 * whole argument list, program name first, and returns an outcome (Run, Exit or Error), an exit
 * code, a message and the parsed options. Options that are settings are only collected at parse
 * time, as raw strings in options.settings. loadSettings later lays them over movarix.ini in a
 * given folder and turns bad values into one-line warnings. loadMaskPicture replaces the image it
 * is given and returns a warning text, which is empty on success.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/settings.h"

namespace movarix {
namespace {

using Outcome = ParsedOptions::Outcome;

TEST(Options, OneParserForEveryOption) {
  QTemporaryDir dir;
  // clip.avi gets one byte so that --source finds an existing file. missing.avi in the same folder
  // is never created, which makes that case an error.
  const QString clip = dir.filePath(QStringLiteral("clip.avi"));
  {
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  struct Case {
    QStringList args;
    Outcome outcome;
    int camera;
    QString source;
  };
  const Case cases[] = {
      {{}, Outcome::Run, 1, {}},
      {{"--camera", "3"}, Outcome::Run, 3, {}},
      {{"--camera=2"}, Outcome::Run, 2, {}},
      {{"--source", clip}, Outcome::Run, 1, clip},
      {{"--source", "rtsp://127.0.0.1:8554/cam"}, Outcome::Run, 1, "rtsp://127.0.0.1:8554/cam"},
      {{"--source", "http://127.0.0.1:8080/stream"},
       Outcome::Run,
       1,
       "http://127.0.0.1:8080/stream"},
      {{"--list-cameras"}, Outcome::Run, 1, {}},
      {{"--help"}, Outcome::Exit, 1, {}},
      {{"--version"}, Outcome::Exit, 1, {}},
      {{"--bogus"}, Outcome::Error, 1, {}},
      {{"--camera", "0"}, Outcome::Error, 1, {}},
      {{"--camera", "two"}, Outcome::Error, 1, {}},
      {{"--camera"}, Outcome::Error, 1, {}},
      {{"--source", "foo://127.0.0.1/cam"}, Outcome::Error, 1, {}},
      {{"--source", dir.filePath(QStringLiteral("missing.avi"))}, Outcome::Error, 1, {}},
      {{"--source", clip, "--camera", "2"}, Outcome::Error, 1, {}},
      {{"stray"}, Outcome::Error, 1, {}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags each failure with its case's arguments, since all cases share one loop.
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The program name goes first, as argv would hold it.
    const ParsedOptions r = parseOptions(QStringList{QStringLiteral("movarix")} + c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(r.options.cameraNumber, c.camera);
      EXPECT_EQ(r.options.source, c.source);
      // listCameras is true only for the row that passes --list-cameras, and that row still runs
      // with camera 1.
      EXPECT_EQ(r.options.listCameras, c.args.contains(QStringLiteral("--list-cameras")));
    } else if (c.outcome == Outcome::Error) {
      // One clear line, and the exit code of a bad command line.
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_FALSE(r.message.isEmpty());
      EXPECT_FALSE(r.message.contains(QLatin1Char('\n')));
    } else {
      // --help and --version end successfully with their text in message.
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(r.message.isEmpty());
    }
  }
}

// The settings keys are options of the same parser; their values are checked with movarix.ini's
// (a bad value there is a warning, not an error), and the command line wins over the file.
TEST(Options, SettingsOnTheCommandLineWinOverTheFile) {
  // --keep-days=x is not a number, yet parsing still reaches Run: values of settings options are
  // kept as raw text and judged only by loadSettings.
  const ParsedOptions r = parseOptions({QStringLiteral("movarix"), QStringLiteral("--min-free-mb"),
                                        QStringLiteral("2048"), QStringLiteral("--keep-days=x")});
  ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run);
  EXPECT_EQ(r.options.settings.at(QStringLiteral("min-free-mb")), QStringLiteral("2048"));
  EXPECT_EQ(r.options.settings.at(QStringLiteral("keep-days")), QStringLiteral("x"));
  // An option that is not given leaves no key, so the file's value can show through.
  EXPECT_EQ(r.options.settings.count(QStringLiteral("max-recording-mb")), 0u);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    QFile ini(dir.filePath(QStringLiteral("movarix.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The file's keys are camelCase, where the command line's are dashed.
    ini.write("minFreeMB=512\nkeepDays=7\nmaxRecordingMB=100\n");
  }
  // The command-line map is applied over the file. minFreeMB 512 becomes 2048, keepDays keeps 7
  // because x does not parse, and maxRecordingMB stays 100 from the file alone.
  const LoadedSettings s = loadSettings(dir.path(), r.options.settings);
  EXPECT_EQ(s.values.minFreeMB, 2048);
  EXPECT_EQ(s.values.keepDays, 7);  // the bad command-line value keeps the file's
  EXPECT_EQ(s.values.maxRecordingMB, 100);
  // Only the bad keep-days makes a warning; the accepted override is silent.
  ASSERT_EQ(s.warnings.size(), 1);
  EXPECT_TRUE(s.warnings[0].contains(QStringLiteral("keep-days"))) << s.warnings[0].toStdString();

  // The settings options are listed in the help text like the program's own options.
  const ParsedOptions help = parseOptions({QStringLiteral("movarix"), QStringLiteral("--help")});
  for (const char* option : {"--min-free-mb", "--keep-days", "--max-recording-mb"}) {
    EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
  }
}

// The detector and the mask go the same way as the number settings: movarix.ini, then the
// command line, which wins; a bad detector name is one warning line and the value before it.
TEST(Options, TheDetectorAndTheMaskComeFromTheFileAndTheCommandLine) {
  // Each row holds the ini text, the arguments, the expected detector and mask, and a fragment the
  // single warning must contain. Spaces around key and value are tolerated, and names are
  // case-sensitive, so Steady warns. A bad value keeps whatever was in force before it: classic by
  // default, or steady from the file when --detector both follows.
  const struct {
    const char* ini;
    QStringList args;
    DetectorKind detector;
    const char* mask;
    const char* warning;  // what the one warning names; nullptr: no warning
  } cases[] = {
      {"", {}, DetectorKind::Classic, "", nullptr},
      {"detector=steady\n", {}, DetectorKind::Steady, "", nullptr},
      {"detector = steady \n", {"--detector", "classic"}, DetectorKind::Classic, "", nullptr},
      {"",
       {"--detector=steady", "--mask", "/tmp/m.png"},
       DetectorKind::Steady,
       "/tmp/m.png",
       nullptr},
      {"mask=/srv/a.png\n", {"--mask", "/srv/b.png"}, DetectorKind::Classic, "/srv/b.png", nullptr},
      {"detector=fast\n",
       {},
       DetectorKind::Classic,
       "",
       "detector=\"fast\" is not classic or steady"},
      {"detector=Steady\n", {}, DetectorKind::Classic, "", "detector=\"Steady\""},
      {"detector=steady\n",
       {"--detector", "both"},
       DetectorKind::Steady,
       "",
       "--detector \"both\" is not classic or steady; using steady"},
      {"", {"--detector", ""}, DetectorKind::Classic, "", "--detector \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + " | " + c.args.join(' ').toStdString());
    // Each case gets a fresh folder, so no movarix.ini from an earlier row is read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
      QFile ini(dir.filePath(QStringLiteral("movarix.ini")));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write(c.ini);
    }
    const ParsedOptions r = parseOptions(QStringList{QStringLiteral("movarix")} + c.args);
    // Even an invalid or empty --detector parses to Run; the name is only judged by loadSettings.
    ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run) << r.message.toStdString();
    const LoadedSettings s = loadSettings(dir.path(), r.options.settings);
    EXPECT_EQ(s.values.detector, c.detector);
    EXPECT_EQ(s.values.mask.toStdString(), c.mask);
    if (c.warning) {
      ASSERT_EQ(s.warnings.size(), 1);
      EXPECT_TRUE(s.warnings[0].contains(QString::fromUtf8(c.warning)))
          << s.warnings[0].toStdString();
      EXPECT_FALSE(s.warnings[0].contains(QLatin1Char('\n')));
    } else {
      EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
    }
  }

  const ParsedOptions help = parseOptions({QStringLiteral("movarix"), QStringLiteral("--help")});
  for (const char* text : {"--detector", "classic|steady", "--mask"}) {
    EXPECT_TRUE(help.message.contains(QLatin1String(text))) << text;
  }
}

// A mask that cannot be read as a picture is one warning line and no mask.
TEST(Options, AMaskThatCannotBeReadIsNoMask) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath(QStringLiteral("mask.png"));
  // The 40 x 30 white PNG must load, and its size tells it apart from the 5 x 5 image each case
  // starts with.
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::white);
  ASSERT_TRUE(picture.save(png));
  const QString text = dir.filePath(QStringLiteral("mask.txt"));
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  // An empty path means no mask, with no warning and a null picture. An unreadable text file, a
  // missing file and a folder each warn and leave no picture.
  const struct {
    QString path;
    bool warns;
    bool picture;
  } cases[] = {
      {{}, false, false},        {png, false, true},
      {text, true, false},       {dir.filePath(QStringLiteral("missing.png")), true, false},
      {dir.path(), true, false},  // a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    QImage loaded(5, 5, QImage::Format_RGB32);  // whatever was there goes
    const QString warning = loadMaskPicture(c.path, loaded);
    EXPECT_EQ(!warning.isEmpty(), c.warns) << warning.toStdString();
    EXPECT_FALSE(warning.contains(QLatin1Char('\n')));
    if (c.warns) {
      // Each warning names the path it could not read.
      EXPECT_TRUE(warning.contains(c.path)) << warning.toStdString();
    }
    // isNull() tells whether a picture was loaded, since loadMaskPicture returns only the warning.
    EXPECT_EQ(!loaded.isNull(), c.picture);
    if (c.picture) {
      EXPECT_EQ(loaded.size(), QSize(40, 30));
    }
  }
}

// The switches and the alarm program go to the settings; --autostart and --settings are the
// program's own.
TEST(Options, RecordNotifyAlarmAutostartAndSettingsFile) {
  // --record, --notify, --on-alarm and its gap go into the settings map as text, with the alarm
  // command kept with its quotes. --autostart (only on or off, value required) and --settings fill
  // their own fields and leave the map empty. --record is a bare switch stored as on, so
  // --record=on is an error.
  const struct {
    QStringList args;
    Outcome outcome;
    std::map<QString, QString> settings;
    std::optional<bool> autostart;
    QString settingsFile;
  } cases[] = {
      {{"--record"}, Outcome::Run, {{"record", "on"}}, std::nullopt, {}},
      {{"--notify", "off"}, Outcome::Run, {{"notify", "off"}}, std::nullopt, {}},
      {{"--on-alarm", "/bin/x \"a b\"", "--on-alarm-gap-seconds", "3"},
       Outcome::Run,
       {{"on-alarm", "/bin/x \"a b\""}, {"on-alarm-gap-seconds", "3"}},
       std::nullopt,
       {}},
      {{"--autostart", "on"}, Outcome::Run, {}, true, {}},
      {{"--autostart=off", "--settings", "/tmp/my.ini"}, Outcome::Run, {}, false, "/tmp/my.ini"},
      {{"--autostart", "yes"}, Outcome::Error, {}, std::nullopt, {}},
      {{"--autostart"}, Outcome::Error, {}, std::nullopt, {}},
      {{"--record=on"}, Outcome::Error, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ParsedOptions r = parseOptions(QStringList{QStringLiteral("movarix")} + c.args);
    ASSERT_EQ(r.outcome, c.outcome) << r.message.toStdString();
    // Failed parses carry no options to compare.
    if (c.outcome != Outcome::Run) continue;
    EXPECT_EQ(r.options.settings, c.settings);
    EXPECT_EQ(r.options.autostart, c.autostart);
    EXPECT_EQ(r.options.settingsFile, c.settingsFile);
  }
  // Each of these options must appear in the help text.
  const ParsedOptions help = parseOptions({QStringLiteral("movarix"), QStringLiteral("--help")});
  for (const char* option : {"--record", "--notify", "--on-alarm", "--on-alarm-gap-seconds",
                             "--autostart", "--settings"}) {
    EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
  }
}

}  // namespace
}  // namespace movarix
