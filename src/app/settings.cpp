#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "runtime/printable_text.h"

namespace movarix {
namespace {

// Reads a whole number in [minimum, maximum]; false for anything else (fractions, units,
// numbers too large for an int).
bool readWholeNumber(const QString& text, const SettingKey& key, int& value) {
  bool ok = false;
  const qlonglong n = text.trimmed().toLongLong(&ok, 10);
  if (!ok || n < key.minimum || n > key.maximum) return false;
  value = int(n);
  return true;
}

QString rangeText(const SettingKey& key) {
  return QStringLiteral("a whole number from %1 to %2").arg(key.minimum).arg(key.maximum);
}

QString knownKeys(bool options) {
  QStringList names;
  if (!options) names << kSourceKey;
  for (const QString& key : {kDetectorKey, kMaskKey})
    names << (options ? QStringLiteral("--") + key : key);
  for (const SettingKey& key : settingKeys()) {
    names << (options ? QStringLiteral("--") + QLatin1String(key.option)
                      : QString::fromLatin1(key.iniKey));
  }
  return names.join(QStringLiteral(", "));
}

// The source address as text (a comma in it makes QSettings hand back a list). An address with
// a password in a file other users may read gets one warning line: it is used all the same.
void readSource(const QSettings& file, const QString& path, LoadedSettings& loaded) {
  const QVariant v = file.value(kSourceKey);
  loaded.values.source = v.typeId() == QMetaType::QStringList
                             ? v.toStringList().join(QLatin1Char(','))
                             : v.toString().trimmed();
  const QUrl url(loaded.values.source);
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                          QFileDevice::WriteGroup | QFileDevice::WriteOther;
  if (!url.password().isEmpty() && (QFileInfo(path).permissions() & others)) {
    loaded.warnings << QStringLiteral(
                           "%1: holds a camera password that other users of this computer can "
                           "read; make it readable by you alone (chmod 600 %1)")
                           .arg(path);
  }
}

// A value of the file as text (a comma in it makes QSettings hand back a list).
QString textOf(const QVariant& v) {
  return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                              : v.toString();
}

QString detectorChoices() {
  return QStringLiteral("%1 or %2")
      .arg(QLatin1String(detectorName(DetectorKind::Classic)),
           QLatin1String(detectorName(DetectorKind::Steady)));
}

// The settings that are words or paths rather than numbers: true when name is one of them
// (its value is then read, or warned about with `where` before it).
bool readTextSetting(const QString& name, const QString& text, const QString& where,
                     LoadedSettings& loaded) {
  if (name == kDetectorKey) {
    if (!detectorKindFromName(text.trimmed(), loaded.values.detector)) {
      loaded.warnings << QStringLiteral("%1\"%2\" is not %3; using %4")
                             .arg(where, printableExcerpt(text), detectorChoices(),
                                  QLatin1String(detectorName(loaded.values.detector)));
    }
    return true;
  }
  if (name == kMaskKey) {
    loaded.values.mask = text.trimmed();
    return true;
  }
  return false;
}

}  // namespace

QString loadMaskPicture(const QString& path, QImage& picture) {
  picture = QImage();
  if (path.isEmpty()) return {};
  // Only a regular file: a FIFO would keep the reader waiting for ever.
  const QFileInfo info(path);
  if (info.isFile()) picture.load(path);
  if (picture.isNull()) {
    return QStringLiteral("mask %1: not a picture that can be read; every point is watched")
        .arg(printableExcerpt(path));
  }
  return {};
}

const std::vector<SettingKey>& settingKeys() {
  static const std::vector<SettingKey> keys = {
      {"minFreeMB", "min-free-mb", &Settings::minFreeMB, 0, 1024 * 1024,
       "free space in MB below which recording stops"},
      {"keepDays", "keep-days", &Settings::keepDays, 0, 36500,
       "days of recording to keep; 0 keeps everything"},
      {"maxRecordingMB", "max-recording-mb", &Settings::maxRecordingMB, 0, 16 * 1024 * 1024,
       "largest size of the recording in MB; 0: no cap"},
  };
  return keys;
}

LoadedSettings loadSettings(const QString& folder, const std::map<QString, QString>& options) {
  LoadedSettings loaded;
  const QString path = QDir(folder).filePath(kSettingsFileName);
  // Only a regular file is read (a link to one included): opening a FIFO would wait for a
  // writer for ever, and a device has no end.
  const std::filesystem::path entry(QFile::encodeName(path).toStdString());
  std::error_code error;
  const auto type = std::filesystem::status(entry, error).type();
  // A dangling link is there too, and no regular file.
  const bool present =
      std::filesystem::symlink_status(entry, error).type() != std::filesystem::file_type::not_found;
  if (present && type != std::filesystem::file_type::regular) {
    loaded.warnings << QStringLiteral("%1: not a regular file; the defaults are used").arg(path);
  } else if (present) {
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
      loaded.warnings << QStringLiteral("%1: cannot be read; the defaults are used").arg(path);
    } else {
      for (const QString& name : file.allKeys()) {
        if (name == kSourceKey) {
          readSource(file, path, loaded);
          continue;
        }
        if (readTextSetting(name, textOf(file.value(name)),
                            path + QStringLiteral(": ") + name + QLatin1Char('='), loaded)) {
          continue;
        }
        const SettingKey* key = nullptr;
        for (const SettingKey& k : settingKeys()) {
          if (name == QLatin1String(k.iniKey)) key = &k;
        }
        if (!key) {
          loaded.warnings << QStringLiteral("%1: unknown key \"%2\" is ignored (known keys: %3)")
                                 .arg(path, printableExcerpt(name), knownKeys(false));
          continue;
        }
        // A value with a comma comes back as a list: never a number.
        const QVariant v = file.value(name);
        const QString text = v.typeId() == QMetaType::QStringList
                                 ? v.toStringList().join(QLatin1Char(','))
                                 : v.toString();
        if (!readWholeNumber(text, *key, loaded.values.*key->field)) {
          loaded.warnings << QStringLiteral("%1: %2=\"%3\" is not %4; using %5")
                                 .arg(path, name, printableExcerpt(text), rangeText(*key))
                                 .arg(loaded.values.*key->field);
        }
      }
    }
  }
  for (const auto& [option, text] : options) {
    if (readTextSetting(option, text, QStringLiteral("--%1 ").arg(option), loaded)) continue;
    const SettingKey* key = nullptr;
    for (const SettingKey& k : settingKeys()) {
      if (option == QLatin1String(k.option)) key = &k;
    }
    if (!key) {
      loaded.warnings << QStringLiteral("unknown option --%1 is ignored (known options: %2)")
                             .arg(printableExcerpt(option), knownKeys(true));
      continue;
    }
    if (!readWholeNumber(text, *key, loaded.values.*key->field)) {
      loaded.warnings << QStringLiteral("--%1 \"%2\" is not %3; using %4")
                             .arg(option, printableExcerpt(text), rangeText(*key))
                             .arg(loaded.values.*key->field);
    }
  }
  return loaded;
}

}  // namespace movarix
