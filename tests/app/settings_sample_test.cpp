// The sample resources/movarix.ini shipped with the package: it loads without a warning, names
// every setting outside any section, each under a comment line, with its default value.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <string>

#include "app/settings.h"

namespace movarix {
namespace {

const QString kSampleFolder = QStringLiteral(MOVARIX_SOURCE_DIR "/resources");

QStringList sampleLines() {
  QFile f(QDir(kSampleFolder).filePath(kSettingsFileName));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

TEST(SettingsSampleTest, LoadsWithoutWarningsAndGivesTheDefaults) {
  ASSERT_TRUE(QFile::exists(QDir(kSampleFolder).filePath(kSettingsFileName)));
  const LoadedSettings s = loadSettings(kSampleFolder);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
  for (const SettingKey& key : settingKeys()) {
    EXPECT_EQ(s.values.*key.field, key.defaultValue()) << key.iniKey;
  }
}

TEST(SettingsSampleTest, NamesEveryKeyAtItsDefault) {
  QSettings file(QDir(kSampleFolder).filePath(kSettingsFileName), QSettings::IniFormat);
  ASSERT_EQ(file.status(), QSettings::NoError);
  const QStringList present = file.allKeys();
  EXPECT_EQ(present.size(), int(settingKeys().size())) << present.join(", ").toStdString();
  for (const SettingKey& key : settingKeys()) {
    const QString name = QString::fromLatin1(key.iniKey);
    ASSERT_TRUE(present.contains(name)) << key.iniKey << " is missing from the sample";
    EXPECT_EQ(file.value(name).toString().trimmed().toStdString(),
              std::to_string(key.defaultValue()))
        << key.iniKey;
  }
}

TEST(SettingsSampleTest, EachKeyStandsOutsideAnySectionUnderAComment) {
  const QStringList lines = sampleLines();
  ASSERT_FALSE(lines.isEmpty());
  for (const QString& line : lines) {
    EXPECT_FALSE(line.trimmed().startsWith(QLatin1Char('['))) << line.toStdString();
  }
  for (const SettingKey& key : settingKeys()) {
    const QString prefix = QString::fromLatin1(key.iniKey) + QLatin1Char('=');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (lines[i].startsWith(prefix)) at = i;
    }
    ASSERT_GE(at, 0) << key.iniKey << " has no line of its own";
    ASSERT_GE(at, 1) << key.iniKey << " has no comment line above it";
    EXPECT_TRUE(lines[at - 1].startsWith(QLatin1Char(';')))
        << key.iniKey << ": " << lines[at - 1].toStdString();
  }
}

}  // namespace
}  // namespace movarix
