/*
 * Reads the settings file once, parses it as INI and hands each key to the first reader that
 * claims it. It then applies the command-line options through the same readers, so an option
 * overwrites the file's value. A bad or unknown value adds a warning line and keeps the value
 * already held: the default, or the file's for an option. Keys that start programs or hold secrets
 * are taken from the file only when the user owns it and others cannot write it. A readable camera
 * password only gets a warning. The push-key and number-key tables drive both the parsing and the
 * known-key lists.
 */
#include "app/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "app/ini_text.h"
#include "runtime/printable_text.h"
#include "sources/camera_gst.h"

namespace movarix {
namespace {

// Reads a whole number in [minimum, maximum]; false for anything else (fractions, units,
// numbers too large for an int).
bool readWholeNumber(const QString& text, const SettingKey& key, int& value) {
  // The number is parsed as a 64-bit base-10 value after trimming. "99999999999" therefore fails
  // the range check instead of wrapping, and "1.5" or "10MB" fail the parse. On failure value is
  // left untouched, so the caller keeps its current value.
  bool ok = false;
  const qlonglong n = text.trimmed().toLongLong(&ok, 10);
  if (!ok || n < key.minimum || n > key.maximum) return false;
  value = int(n);
  return true;
}

// Example: keepDays gives "a whole number from 0 to 36500".
QString rangeText(const SettingKey& key) {
  return QStringLiteral("a whole number from %1 to %2").arg(key.minimum).arg(key.maximum);
}

// options selects the "--" option names, else the INI keys. notify-end is appended separately for
// options, because the INI list already holds notifyEnd in its first group. Then follow the push
// keys, detector, mask and web, and the number keys.
QString knownKeys(bool options) {
  QStringList names;
  if (options) {
    names << QStringLiteral("--") + kAutoRecordOption << QStringLiteral("--") + kNotifyOption
          << QStringLiteral("--") + kOnAlarmOption
          << QStringLiteral("--") + kSourceCertificateOption;
  } else {
    names << kSourceKey << kAutoRecordKey << kNotifyKey << kOnAlarmKey << kWebCertificateKey
          << kWebKeyKey << kWebHostKey << kWebPasswordHashKey
          << QLatin1String(kSourceCertificateKey) << kNotifyEndKey;
  }
  if (options) names << QStringLiteral("--") + kNotifyEndOption;
  for (const PushKey& key : pushKeys()) {
    names << (options ? QStringLiteral("--") + QLatin1String(key.option)
                      : QString::fromLatin1(key.iniKey));
  }
  for (const QString& key : {kDetectorKey, kMaskKey, kWebKey})
    names << (options ? QStringLiteral("--") + key : key);
  for (const SettingKey& key : settingKeys()) {
    names << (options ? QStringLiteral("--") + QLatin1String(key.option)
                      : QString::fromLatin1(key.iniKey));
  }
  return names.join(QStringLiteral(", "));
}

// The source address as text. An address with a password in a file other users may read or
// change gets one warning line: it is used all the same.
void readSource(const IniValue& value, const FileReadOnce& file, const QString& path,
                LoadedSettings& loaded) {
  // The trimmed address is stored in every case. The password check only decides whether a warning
  // is added.
  loaded.values.source = value.text.trimmed();
  const QUrl url(loaded.values.source);
  if (!url.password().isEmpty() && (file.othersMayRead || file.othersMayWrite)) {
    loaded.warnings << QStringLiteral(
                           "%1: holds a camera password that other users of this computer can "
                           "read; make it readable by you alone (chmod 600 %1)")
                           .arg(path);
  }
}

QString detectorChoices() {
  return QStringLiteral("%1 or %2")
      .arg(QLatin1String(detectorName(DetectorKind::Classic)),
           QLatin1String(detectorName(DetectorKind::Steady)));
}

// The page's settings, checked when the page starts (app/web_page.h): true when name is one.
bool readWebSetting(const QString& name, const QString& text, LoadedSettings& loaded) {
  // The page values are only trimmed here, not checked. The password hash is kept as its UTF-8
  // bytes.
  if (name == kWebKey) {
    loaded.values.web = text.trimmed();
  } else if (name == kWebCertificateKey) {
    loaded.values.webCertificate = text.trimmed();
  } else if (name == kWebKeyKey) {
    loaded.values.webKey = text.trimmed();
  } else if (name == kWebHostKey) {
    loaded.values.webHost = text.trimmed();
  } else if (name == kWebPasswordHashKey) {
    loaded.values.webPasswordHash = text.trimmed().toUtf8();
  } else {
    return false;
  }
  return true;
}

// The settings that are words or paths rather than numbers: true when name is one of them
// (its value is then read, or warned about with `where` before it).
bool readTextSetting(const QString& name, const QString& text, const QString& where,
                     LoadedSettings& loaded) {
  if (name == kDetectorKey) {
    // The warning names whichever detector is held after the failed read.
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
  // The certificate is matched by both its INI key and its option name, since they differ. This
  // function is called for the file's keys and for options alike.
  if (name == QLatin1String(kSourceCertificateKey) || name == kSourceCertificateOption) {
    loaded.values.sourceCertificate = text.trimmed();
    return true;
  }
  // Falling through to the page settings lets one call claim every text setting.
  return readWebSetting(name, text, loaded);
}

const PushKey* pushKeyNamed(const QString& name, bool option) {
  for (const PushKey& k : pushKeys()) {
    // option picks which of the two names is compared.
    if (name == QLatin1String(option ? k.option : k.iniKey)) return &k;
  }
  return nullptr;
}

std::optional<bool> readSwitch(const QString& text) {
  // Matching ignores case and surrounding blanks. Anything outside the two lists, such as
  // "enabled", gives nullopt and a warning at the caller.
  const QString t = text.trimmed().toLower();
  for (const char* yes : {"true", "on", "yes", "1"}) {
    if (t == QLatin1String(yes)) return true;
  }
  for (const char* no : {"false", "off", "no", "0"}) {
    if (t == QLatin1String(no)) return false;
  }
  return std::nullopt;
}

constexpr char kSwitchValues[] = "true or false (on/off, yes/no, 1/0)";

}  // namespace

QString loadMaskPicture(const QString& path, QImage& picture) {
  // The picture is reset first, so every failing path leaves it null, meaning no mask. An empty
  // path returns with no warning.
  picture = QImage();
  if (path.isEmpty()) return {};
  // Only a regular file: a FIFO would keep the reader waiting for ever.
  const QFileInfo info(path);
  // A path that is not a regular file and a file that does not decode both end in the same
  // warning.
  if (info.isFile()) picture.load(path);
  if (picture.isNull()) {
    return QStringLiteral("mask %1: not a picture that can be read; every point is watched")
        .arg(printableExcerpt(path));
  }
  return {};
}

bool mayNamePrograms(const FileReadOnce& file, const QString& path, QString* why) {
  // Ownership is checked first, so a file that is both foreign and writable by others reports only
  // the ownership reason. why may be null when the reason is not wanted.
  if (!file.ownedByUser) {
    if (why) *why = QStringLiteral("the file belongs to another user");
    return false;
  }
  if (file.othersMayWrite) {
    if (why) *why = QStringLiteral("other users may change the file (chmod go-w %1)").arg(path);
    return false;
  }
  return true;
}

const std::vector<PushKey>& pushKeys() {
  // The table is built once, on first use. Its order is the order in which knownKeys lists the
  // push keys. Only ntfyToken, telegramToken and smtpPassword are marked secret.
  static const std::vector<PushKey> keys = {
      {"ntfyUrl", "ntfy-url", &Settings::ntfyUrl, false,
       "Push alarms to this ntfy topic (https://ntfy.sh/TOPIC or a server of your own)", "URL"},
      {"ntfyToken", "ntfy-token", &Settings::ntfyToken, true, "The ntfy access token", "TOKEN"},
      {"telegramToken", "telegram-token", &Settings::telegramToken, true,
       "Push alarms through this Telegram bot (its token)", "TOKEN"},
      {"telegramChat", "telegram-chat", &Settings::telegramChat, false,
       "The Telegram chat the bot writes to (its id)", "ID"},
      {"telegramApi", "telegram-api", &Settings::telegramApi, false,
       "The Bot API's base address, for a Bot API server of your own", "URL"},
      {"smtpUrl", "smtp-url", &Settings::smtpUrl, false,
       "Mail alarms through this server: smtps://HOST:465, or smtp://HOST:587 with STARTTLS "
       "required",
       "URL"},
      {"smtpUser", "smtp-user", &Settings::smtpUser, false, "The mail server's user name", "NAME"},
      {"smtpPassword", "smtp-password", &Settings::smtpPassword, true, "The mail server's password",
       "PASSWORD"},
      {"mailFrom", "mail-from", &Settings::mailFrom, false, "The alarm mail's sender", "ADDRESS"},
      {"mailTo", "mail-to", &Settings::mailTo, false,
       "The alarm mail's recipients, separated by commas", "ADDRESSES"},
      {"webhookUrl", "webhook-url", &Settings::webhookUrl, false,
       "POST each alarm (JSON and the picture, multipart) to this address", "URL"},
      {"webUrl", "web-url", &Settings::webUrl, false,
       "The page's address as the phone sees it, for the links in the messages", "URL"},
      {"notifyCertificate", "notify-certificate", &Settings::notifyCertificate, false,
       "A certificate (PEM file) the push servers are checked against instead of the system's",
       "FILE"},
  };
  return keys;
}

const std::vector<SettingKey>& settingKeys() {
  // Each row gives the accepted bounds the readers check. Example: maxRecordingMB accepts up to 16
  // * 1024 * 1024 = 16777216.
  static const std::vector<SettingKey> keys = {
      {"minFreeMB", "min-free-mb", &Settings::minFreeMB, 0, 1024 * 1024,
       "free space in MB below which recording stops"},
      {"keepDays", "keep-days", &Settings::keepDays, 0, 36500,
       "days of recording to keep; 0 keeps everything"},
      {"maxRecordingMB", "max-recording-mb", &Settings::maxRecordingMB, 0, 16 * 1024 * 1024,
       "largest size of the recording in MB; 0: no cap"},
      {"onAlarmGapSeconds", "on-alarm-gap-seconds", &Settings::onAlarmGapSeconds, 0, 86400,
       "least seconds between two starts of the --on-alarm program"},
      {"onAlarmTimeoutSeconds", "on-alarm-timeout-seconds", &Settings::onAlarmTimeoutSeconds, 0,
       86400,
       "most seconds the --on-alarm program may run before it is ended with the programs it "
       "started; 0: the larger of 60 and on-alarm-gap-seconds"},
      {"notifyGapSeconds", "notify-gap-seconds", &Settings::notifyGapSeconds, 0, 86400,
       "seconds without an alarm that end an episode; the phone gets one message an episode; "
       "0: 60 for the messages, 10 on the page's alarms list"},
  };
  return keys;
}

LoadedSettings loadSettings(const QString& folder, const std::map<QString, QString>& options) {
  return loadSettingsFile(QDir(folder).filePath(kSettingsFileName), options);
}

LoadedSettings loadSettingsFile(const QString& path, const std::map<QString, QString>& options) {
  LoadedSettings loaded;
  // Only a regular file is read (a link to one included): opening a FIFO would wait for a
  // writer for ever, and a device has no end. The file is opened once: its owner and mode, which
  // decide whether it may name a program, are those of the bytes read.
  const FileReadOnce file = readFileOnce(path);
  // An outcome other than these three, such as a missing file, leaves the defaults in place with
  // no warning.
  if (file.outcome == FileReadOnce::Outcome::NotRegular) {
    loaded.warnings << QStringLiteral("%1: not a regular file; the defaults are used").arg(path);
  } else if (file.outcome == FileReadOnce::Outcome::Unreadable) {
    loaded.warnings
        << QStringLiteral("%1: cannot be read (%2); the defaults are used").arg(path, file.error);
  } else if (file.outcome == FileReadOnce::Outcome::Read) {
    const IniText ini = readIniText(file.bytes);
    if (!ini.ok) {
      loaded.warnings << QStringLiteral("%1: cannot be read; the defaults are used").arg(path);
    } else {
      // Each branch ends with continue, so a key is handled by the first group that claims it.
      for (const auto& [name, value] : ini.values) {
        if (name == kSourceKey) {
          readSource(value, file, path, loaded);
          continue;
        }
        if (const PushKey* push = pushKeyNamed(name, false)) {
          QString why;
          // Only the secret push keys are checked against the file's ownership and mode. The other
          // push keys are taken from any file.
          if (push->secret && !mayNamePrograms(file, path, &why)) {
            loaded.warnings << QStringLiteral("%1: %2 is ignored: %3").arg(path, name, why);
          } else {
            // The member pointer writes the key's own field in Settings.
            loaded.values.*push->field = value.text.trimmed();
          }
          continue;
        }
        if (name == kAutoRecordKey || name == kNotifyKey || name == kNotifyEndKey) {
          const QString& text = value.text;
          const std::optional<bool> on = readSwitch(text);
          // A bad switch value changes nothing, so notify stays unset and autoRecord and notifyEnd
          // keep their defaults.
          if (!on) {
            loaded.warnings << QStringLiteral("%1: %2=\"%3\" is not %4; it is left out")
                                   .arg(path, name, printableExcerpt(text),
                                        QLatin1String(kSwitchValues));
          } else if (name == kAutoRecordKey) {
            loaded.values.autoRecord = *on;
          } else if (name == kNotifyEndKey) {
            loaded.values.notifyEnd = *on;
          } else {
            loaded.values.notify = *on;
          }
          continue;
        }
        if (name == kOnAlarmKey) {
          QString why;
          // onAlarm from a file is taken only when mayNamePrograms allows it, and it is split from
          // the raw text.
          if (!mayNamePrograms(file, path, &why)) {
            loaded.warnings << QStringLiteral("%1: onAlarm is ignored: %2").arg(path, why);
          } else {
            // As written: QSettings' unquoting would drop the quotes that group words.
            loaded.values.onAlarm = QProcess::splitCommand(value.raw);
          }
          continue;
        }
        // The prefix has the form "PATH: detector=", placed before the quoted value in any
        // warning.
        if (readTextSetting(name, value.text, path + QStringLiteral(": ") + name + QLatin1Char('='),
                            loaded)) {
          continue;
        }
        const SettingKey* key = nullptr;
        for (const SettingKey& k : settingKeys()) {
          // The keys are distinct, so at most one row matches.
          if (name == QLatin1String(k.iniKey)) key = &k;
        }
        if (!key) {
          loaded.warnings << QStringLiteral("%1: unknown key \"%2\" is ignored (known keys: %3)")
                                 .arg(path, printableExcerpt(name), knownKeys(false));
          continue;
        }
        // A value with a comma was a list: never a number.
        const QString& text = value.text;
        // On failure the field keeps its default, which the warning then reports as the value in
        // use.
        if (!readWholeNumber(text, *key, loaded.values.*key->field)) {
          loaded.warnings << QStringLiteral("%1: %2=\"%3\" is not %4; using %5")
                                 .arg(path, name, printableExcerpt(text), rangeText(*key))
                                 .arg(loaded.values.*key->field);
        }
      }
    }
  }
  // Options are applied after the file, so they win. std::map hands them over in the order of
  // their names.
  for (const auto& [option, text] : options) {
    // Text settings are tried first, with warnings prefixed by the form "--detector ".
    if (readTextSetting(option, text, QStringLiteral("--%1 ").arg(option), loaded)) continue;
    if (const PushKey* push = pushKeyNamed(option, true)) {
      // A value given on the command line is taken without any ownership check. A non-empty secret
      // only adds a warning that other users can see the command line.
      loaded.values.*push->field = text.trimmed();
      if (push->secret && !text.trimmed().isEmpty()) {
        loaded.warnings << QStringLiteral(
                               "the secret given with --%1 can be read by every user of this "
                               "computer; put it in movarix.ini (key %2), readable by you alone")
                               .arg(option, QLatin1String(push->iniKey));
      }
      continue;
    }
    if (option == kAutoRecordOption || option == kNotifyOption || option == kNotifyEndOption) {
      const std::optional<bool> on = readSwitch(text);
      if (!on) {
        loaded.warnings << QStringLiteral("--%1 \"%2\" is not %3; it is left out")
                               .arg(option, printableExcerpt(text), QLatin1String(kSwitchValues));
      } else if (option == kAutoRecordOption) {
        loaded.values.autoRecord = *on;
      } else if (option == kNotifyEndOption) {
        loaded.values.notifyEnd = *on;
      } else {
        loaded.values.notify = *on;
      }
      continue;
    }
    if (option == kOnAlarmOption) {
      // An empty command switches off the file's.
      loaded.values.onAlarm = QProcess::splitCommand(text);
      continue;
    }
    const SettingKey* key = nullptr;
    for (const SettingKey& k : settingKeys()) {
      if (option == QLatin1String(k.option)) key = &k;
    }
    if (!key) {
      loaded.warnings << QStringLiteral("unknown option --%1 is ignored (known options: %2)")
                             .arg(printableExcerpt(option), knownKeys(true));
      continue;
    }
    // A bad option value keeps what the file set, or else the default.
    if (!readWholeNumber(text, *key, loaded.values.*key->field)) {
      loaded.warnings << QStringLiteral("--%1 \"%2\" is not %3; using %4")
                             .arg(option, printableExcerpt(text), rangeText(*key))
                             .arg(loaded.values.*key->field);
    }
  }
  return loaded;
}

}  // namespace movarix
