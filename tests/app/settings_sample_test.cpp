// The sample resources/movarix.ini shipped with the package: it loads without a warning, names
// every setting outside any section, each under a comment line, with its default value.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

#include "app/settings.h"

namespace movarix {
namespace {

// MOVARIX_SOURCE_DIR is a string literal joined to "/resources" at compile time, so the tests read
// the sample in the source tree rather than an installed copy.
const QString kSampleFolder = QStringLiteral(MOVARIX_SOURCE_DIR "/resources");

// Returns the sample's raw lines, split on '\n' only and not trimmed, so the later startsWith
// checks need each key or ';' at column zero; a file that cannot be opened gives an empty list.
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
    // Each SettingKey holds a pointer to a member of the values struct plus its default, so one
    // loop covers every numeric setting.
    EXPECT_EQ(s.values.*key.field, key.defaultValue()) << key.iniKey;
  }
}

TEST(SettingsSampleTest, NamesEveryKeyAtItsDefault) {
  QSettings file(QDir(kSampleFolder).filePath(kSettingsFileName), QSettings::IniFormat);
  ASSERT_EQ(file.status(), QSettings::NoError);
  // QSettings skips lines starting with ';', so keys that are only shown as commented examples are
  // absent here.
  const QStringList present = file.allKeys();
  // The whole numbers and the recording switch; the address, the notification switch (whose
  // default depends on the desktop) and the alarm program are examples, commented out.
  EXPECT_EQ(present.size(), int(settingKeys().size()) + 1) << present.join(", ").toStdString();
  // The recording switch is not among settingKeys(), so it is checked on its own, as the word the
  // sample writes.
  EXPECT_EQ(file.value(kAutoRecordKey).toString(), QStringLiteral("false"));
  const QStringList lines = sampleLines();
  // Each example must be absent as a live key yet present as a ";key=" line.
  for (const QString& example : {kSourceKey, kNotifyKey, kOnAlarmKey}) {
    EXPECT_FALSE(present.contains(example)) << example.toStdString();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                            [&](const QString& line) {
                              return line.startsWith(QLatin1Char(';') + example + QLatin1Char('='));
                            }))
        << example.toStdString() << " has no example line";
  }
  for (const SettingKey& key : settingKeys()) {
    const QString name = QString::fromLatin1(key.iniKey);
    ASSERT_TRUE(present.contains(name)) << key.iniKey << " is missing from the sample";
    // The sample's text must equal the decimal default exactly, e.g. "1024" for a default of 1024.
    EXPECT_EQ(file.value(name).toString().trimmed().toStdString(),
              std::to_string(key.defaultValue()))
        << key.iniKey;
  }
}

TEST(SettingsSampleTest, EachKeyStandsOutsideAnySectionUnderAComment) {
  const QStringList lines = sampleLines();
  ASSERT_FALSE(lines.isEmpty());
  for (const QString& line : lines) {
    // A '[' line would open a section, and its keys would then be read as "Section/key" rather
    // than bare names.
    EXPECT_FALSE(line.trimmed().startsWith(QLatin1Char('['))) << line.toStdString();
  }
  QStringList keys{kAutoRecordKey};
  for (const SettingKey& key : settingKeys()) keys << QString::fromLatin1(key.iniKey);
  for (const QString& name : keys) {
    const QByteArray iniKey = name.toLatin1();
    const QString prefix = name + QLatin1Char('=');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // If a key appears more than once, only its last line is judged.
      if (lines[i].startsWith(prefix)) at = i;
    }
    ASSERT_GE(at, 0) << iniKey.constData() << " has no line of its own";
    // This guarantees that lines[at - 1] exists before it is read.
    ASSERT_GE(at, 1) << iniKey.constData() << " has no comment line above it";
    EXPECT_TRUE(lines[at - 1].startsWith(QLatin1Char(';')))
        << iniKey.constData() << ": " << lines[at - 1].toStdString();
  }
}

}  // namespace
}  // namespace movarix
