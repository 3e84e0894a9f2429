#pragma once
// The program's settings: the file movarix.ini (Qt's INI format) in a given folder and the same
// keys as command-line options, the command line winning. A setting that is unknown or has a
// bad value gives one warning line naming the key and the accepted range, and the default (or
// the file's good value, for a bad command-line value) is used: the program always starts.

#include <QImage>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "capture/detection.h"
#include "runtime/file_read_once.h"

namespace movarix {

struct Settings {
  // Recording stops, and does not start, below this much free space on the recording folder's
  // file system; the debug-frame writer stops writing there too.
  int minFreeMB = 1024;
  // Rows older than this many days are deleted; 0 keeps everything.
  int keepDays = 0;
  // The recording database is kept under this size by deleting its oldest rows; 0: no cap.
  int maxRecordingMB = 0;
  // A network camera or a video file to watch instead of a camera (key `source`, as the
  // --source option): the place for an address with a password, which the command line would
  // show to every user. Checked by the program; empty: a camera.
  QString source;
  // The motion detector (key and option `detector`): classic, or steady for movers that keep
  // their pace and for small ones.
  DetectorKind detector = DetectorKind::Classic;
  // A picture whose dark parts are never watched (key and option `mask`); empty: none.
  QString mask;
  // The certificate (a PEM file) an https:// source's is checked against, for a camera with a
  // certificate of its own (key sourceCertificate, option --source-certificate); empty: the
  // system's store.
  QString sourceCertificate;
  // Recording starts by itself once the camera is live, as a click on the record button would
  // (key autoRecord, option --record).
  bool autoRecord = false;
  // An alarm shows a desktop notification (key notify, option --notify on|off); unset: shown
  // when the session has a notification service.
  std::optional<bool> notify;
  // The program, and its arguments, started at an alarm (key onAlarm, option --on-alarm); empty:
  // none. Taken only from the command line or from a settings file that its user owns and
  // nobody else may change.
  QStringList onAlarm;
  // The least time in seconds between two starts of onAlarm.
  int onAlarmGapSeconds = 10;
  // The longest time in seconds a start of onAlarm may run before it is ended with the programs
  // it started; 0: the larger of 60 and onAlarmGapSeconds.
  int onAlarmTimeoutSeconds = 0;
  // The page served by the running program (key and option `web`): "[ADDRESS:]PORT", checked
  // by the program (app/web_page.h); empty: no page.
  QString web;
  // With both (PEM files; keys webCertificate and webKey) the page is served over HTTPS.
  QString webCertificate;
  QString webKey;
  // The names the page may be reached by beyond this computer's addresses and "localhost"
  // (key webHost, names separated by commas: "monitor.home.arpa"); a request naming another
  // host is refused.
  QString webHost;
  // The stored hash of the page's password (key webPasswordHash, written by
  // movarix --web-password; never the password); empty: none set.
  QByteArray webPasswordHash;
  // The pushes to the phone (outlets/curl_channels.h): each channel is off until its keys are
  // set. The secrets (ntfyToken, telegramToken, smtpPassword) are taken from a settings file only
  // when its user owns it and nobody else may change it, as onAlarm is.
  QString ntfyUrl;
  QString ntfyToken;
  QString telegramToken;
  QString telegramChat;
  QString telegramApi;
  QString smtpUrl;
  QString smtpUser;
  QString smtpPassword;
  QString mailFrom;
  QString mailTo;  // addresses separated by commas
  QString webhookUrl;
  // The page's address as the phone sees it, for the messages' links; empty: no link.
  QString webUrl;
  // The certificate (a PEM file) the push servers are checked against; empty: the system's.
  QString notifyCertificate;
  // Alarms this many seconds apart or more are two episodes, each one message, and two cards on
  // the page's alarms list; 0 (not set): 60 s for the messages, 10 s on the page.
  int notifyGapSeconds = 0;
  // A message also at an episode's end (key notifyEnd, option --notify-end on|off).
  bool notifyEnd = false;
};

// The pushes' text keys: key in movarix.ini, option, field, whether it is a secret, help.
struct PushKey {
  const char* iniKey;
  const char* option;
  QString Settings::*field;
  bool secret;
  const char* help;
  const char* valueName;
};
const std::vector<PushKey>& pushKeys();
inline const QString kNotifyEndKey = QStringLiteral("notifyEnd");
inline const QString kNotifyEndOption = QStringLiteral("notify-end");

// The settings that are not whole numbers: their keys in movarix.ini and their options.
inline const QString kSourceKey = QStringLiteral("source");
inline const QString kDetectorKey = QStringLiteral("detector");
inline const QString kMaskKey = QStringLiteral("mask");
inline const QString kSourceCertificateOption = QStringLiteral("source-certificate");
inline const QString kAutoRecordKey = QStringLiteral("autoRecord");
inline const QString kAutoRecordOption = QStringLiteral("record");
inline const QString kNotifyKey = QStringLiteral("notify");
inline const QString kNotifyOption = QStringLiteral("notify");
inline const QString kOnAlarmKey = QStringLiteral("onAlarm");
inline const QString kOnAlarmOption = QStringLiteral("on-alarm");
inline const QString kWebKey = QStringLiteral("web");
inline const QString kWebCertificateKey = QStringLiteral("webCertificate");
inline const QString kWebKeyKey = QStringLiteral("webKey");
inline const QString kWebHostKey = QStringLiteral("webHost");
inline const QString kWebPasswordHashKey = QStringLiteral("webPasswordHash");

// One setting: its key in movarix.ini, its command-line option (without "--") and the accepted
// whole numbers, for the help page and the parser. Its default is the field's in Settings.
struct SettingKey {
  const char* iniKey;
  const char* option;
  int Settings::*field;
  int defaultValue() const { return Settings{}.*field; }
  int minimum;
  int maximum;
  const char* help;
};

// Every setting, in the order the help page lists them.
const std::vector<SettingKey>& settingKeys();

inline const QString kSettingsFileName = QStringLiteral("movarix.ini");

struct LoadedSettings {
  Settings values;
  QStringList warnings;  // one line each, ready for standard error
};

// Reads folder/movarix.ini (a missing file is no problem) and then applies the command-line
// values in `options`, keyed by option name without "--" ("min-free-mb" → "2048") as the
// command-line parser gave them. Values are whole numbers in decimal, blanks around them
// allowed; autoRecord and notify take true/false, on/off, yes/no or 1/0; onAlarm is a command
// line split as QProcess::splitCommand splits it (double quotes group, tripled ones stand for
// one), never given to a shell.
LoadedSettings loadSettings(const QString& folder, const std::map<QString, QString>& options = {});
// The same with the settings file's own path (a missing file is no problem).
LoadedSettings loadSettingsFile(const QString& path,
                                const std::map<QString, QString>& options = {});

// Whether a settings file, read from path, may name a program to start: the user running the
// program owns it and nobody else may write it. False, with the reason in *why, otherwise.
bool mayNamePrograms(const FileReadOnce& file, const QString& path, QString* why);

// The mask picture at path into picture. Returns the warning line when the file cannot be read
// as a picture (picture is then null: no mask), else an empty text. An empty path is no mask.
QString loadMaskPicture(const QString& path, QImage& picture);

}  // namespace movarix
