// Settings from movarix.ini and the command line.

#include "app/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace movarix {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void writeIni(const QByteArray& text) {
    QFile f(dir_.filePath("movarix.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QTemporaryDir dir_;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  const LoadedSettings s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.minFreeMB, 1024);
  EXPECT_EQ(s.values.keepDays, 0);
  EXPECT_EQ(s.values.maxRecordingMB, 0);
  EXPECT_TRUE(s.warnings.isEmpty());
}

TEST_F(SettingsTest, ReadsTheFileAndTheCommandLineWins) {
  writeIni("[General]\nminFreeMB=500\nkeepDays = 7\nmaxRecordingMB=2048\n");
  LoadedSettings s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.minFreeMB, 500);
  EXPECT_EQ(s.values.keepDays, 7);
  EXPECT_EQ(s.values.maxRecordingMB, 2048);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();

  s = loadSettings(dir_.path(), {{"min-free-mb", "2048"}, {"keep-days", " 0 "}});
  EXPECT_EQ(s.values.minFreeMB, 2048);
  EXPECT_EQ(s.values.keepDays, 0);
  EXPECT_EQ(s.values.maxRecordingMB, 2048);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST_F(SettingsTest, ABadValueInTheFileWarnsWithTheRangeAndKeepsTheDefault) {
  for (const char* value : {"abc", "-1", "1.5", "99999999999", "1,024", "", "12MB", "0x10"}) {
    SCOPED_TRACE(value);
    writeIni(QByteArray("[General]\nminFreeMB=") + value + "\nkeepDays=3\n");
    const LoadedSettings s = loadSettings(dir_.path());
    EXPECT_EQ(s.values.minFreeMB, 1024);
    EXPECT_EQ(s.values.keepDays, 3);
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("minFreeMB")) << s.warnings[0].toStdString();
    EXPECT_TRUE(s.warnings[0].contains("from 0 to 1048576")) << s.warnings[0].toStdString();
    EXPECT_TRUE(s.warnings[0].contains("using 1024")) << s.warnings[0].toStdString();
  }
}

TEST_F(SettingsTest, UnknownKeysAndOptionsAreNamedAndIgnored) {
  writeIni("[General]\nminfreemb=5\nkeepDays=2\n[Other]\nmaxRecordingMB=9\n");
  const LoadedSettings s = loadSettings(dir_.path(), {{"keep-weeks", "1"}});
  EXPECT_EQ(s.values.minFreeMB, 1024);
  EXPECT_EQ(s.values.keepDays, 2);
  EXPECT_EQ(s.values.maxRecordingMB, 0);
  ASSERT_EQ(s.warnings.size(), 3) << s.warnings.join('\n').toStdString();
  const QString all = s.warnings.join('\n');
  EXPECT_TRUE(all.contains("\"minfreemb\"")) << all.toStdString();
  EXPECT_TRUE(all.contains("\"Other/maxRecordingMB\"")) << all.toStdString();
  EXPECT_TRUE(all.contains("--keep-weeks")) << all.toStdString();
  EXPECT_TRUE(all.contains("minFreeMB, keepDays, maxRecordingMB")) << all.toStdString();
}

TEST_F(SettingsTest, ABadCommandLineValueKeepsTheFilesValue) {
  writeIni("[General]\nkeepDays=30\n");
  const LoadedSettings s =
      loadSettings(dir_.path(), {{"keep-days", "forever"}, {"max-recording-mb", "-5"}});
  EXPECT_EQ(s.values.keepDays, 30);
  EXPECT_EQ(s.values.maxRecordingMB, 0);
  ASSERT_EQ(s.warnings.size(), 2);
  EXPECT_TRUE(s.warnings[0].contains("--keep-days \"forever\"")) << s.warnings[0].toStdString();
  EXPECT_TRUE(s.warnings[0].contains("from 0 to 36500; using 30")) << s.warnings[0].toStdString();
  EXPECT_TRUE(s.warnings[1].contains("--max-recording-mb")) << s.warnings[1].toStdString();
}

}  // namespace
}  // namespace movarix
