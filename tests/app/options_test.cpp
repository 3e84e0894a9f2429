#include "app/options.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/settings.h"

namespace movarix {
namespace {

using Outcome = ParsedOptions::Outcome;

TEST(Options, OneParserForEveryOption) {
  QTemporaryDir dir;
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
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ParsedOptions r = parseOptions(QStringList{QStringLiteral("movarix")} + c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(r.options.cameraNumber, c.camera);
      EXPECT_EQ(r.options.source, c.source);
      EXPECT_EQ(r.options.listCameras, c.args.contains(QStringLiteral("--list-cameras")));
    } else if (c.outcome == Outcome::Error) {
      // One clear line, and the exit code of a bad command line.
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_FALSE(r.message.isEmpty());
      EXPECT_FALSE(r.message.contains(QLatin1Char('\n')));
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(r.message.isEmpty());
    }
  }
}

// The settings keys are options of the same parser; their values are checked with movarix.ini's
// (a bad value there is a warning, not an error), and the command line wins over the file.
TEST(Options, SettingsOnTheCommandLineWinOverTheFile) {
  const ParsedOptions r = parseOptions({QStringLiteral("movarix"), QStringLiteral("--min-free-mb"),
                                        QStringLiteral("2048"), QStringLiteral("--keep-days=x")});
  ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run);
  EXPECT_EQ(r.options.settings.at(QStringLiteral("min-free-mb")), QStringLiteral("2048"));
  EXPECT_EQ(r.options.settings.at(QStringLiteral("keep-days")), QStringLiteral("x"));
  EXPECT_EQ(r.options.settings.count(QStringLiteral("max-recording-mb")), 0u);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    QFile ini(dir.filePath(QStringLiteral("movarix.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("minFreeMB=512\nkeepDays=7\nmaxRecordingMB=100\n");
  }
  const LoadedSettings s = loadSettings(dir.path(), r.options.settings);
  EXPECT_EQ(s.values.minFreeMB, 2048);
  EXPECT_EQ(s.values.keepDays, 7);  // the bad command-line value keeps the file's
  EXPECT_EQ(s.values.maxRecordingMB, 100);
  ASSERT_EQ(s.warnings.size(), 1);
  EXPECT_TRUE(s.warnings[0].contains(QStringLiteral("keep-days"))) << s.warnings[0].toStdString();

  const ParsedOptions help = parseOptions({QStringLiteral("movarix"), QStringLiteral("--help")});
  for (const char* option : {"--min-free-mb", "--keep-days", "--max-recording-mb"}) {
    EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
  }
}

// The switches and the alarm program go to the settings; --autostart and --settings are the
// program's own.
TEST(Options, RecordNotifyAlarmAutostartAndSettingsFile) {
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
    if (c.outcome != Outcome::Run) continue;
    EXPECT_EQ(r.options.settings, c.settings);
    EXPECT_EQ(r.options.autostart, c.autostart);
    EXPECT_EQ(r.options.settingsFile, c.settingsFile);
  }
  const ParsedOptions help = parseOptions({QStringLiteral("movarix"), QStringLiteral("--help")});
  for (const char* option : {"--record", "--notify", "--on-alarm", "--on-alarm-gap-seconds",
                             "--autostart", "--settings"}) {
    EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
  }
}

}  // namespace
}  // namespace movarix
