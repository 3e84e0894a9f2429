// Settings from movarix.ini and the command line.

#include "app/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "runtime/printable_text.h"

namespace movarix {
namespace {

// Each test gets a fresh temporary folder, which is removed with dir_ when the test ends.
class SettingsTest : public ::testing::Test {
 protected:
  void writeIni(const QByteArray& text) {
    QFile f(dir_.filePath("movarix.ini"));
    // Truncate makes each call fully replace the previous text, so the loop cases below do not
    // leak lines into one another.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QTemporaryDir dir_;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  // loadSettings takes the folder and looks for movarix.ini in it. A missing file is not an error:
  // the defaults are 1024, 0 and 0, with no warning.
  const LoadedSettings s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.minFreeMB, 1024);
  EXPECT_EQ(s.values.keepDays, 0);
  EXPECT_EQ(s.values.maxRecordingMB, 0);
  EXPECT_TRUE(s.warnings.isEmpty());
}

TEST_F(SettingsTest, ReadsTheFileAndTheCommandLineWins) {
  // Keys under [General] count as top-level keys, and spaces around '=' are allowed ("keepDays =
  // 7").
  writeIni("[General]\nminFreeMB=500\nkeepDays = 7\nmaxRecordingMB=2048\n");
  LoadedSettings s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.minFreeMB, 500);
  EXPECT_EQ(s.values.keepDays, 7);
  EXPECT_EQ(s.values.maxRecordingMB, 2048);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();

  // Options use the dashed lower-case names of the keys, and their values are trimmed (" 0 " gives
  // 0). A setting with no option keeps the file's value, as maxRecordingMB 2048 shows. Each call
  // reads the file afresh.
  s = loadSettings(dir_.path(), {{"min-free-mb", "2048"}, {"keep-days", " 0 "}});
  EXPECT_EQ(s.values.minFreeMB, 2048);
  EXPECT_EQ(s.values.keepDays, 0);
  EXPECT_EQ(s.values.maxRecordingMB, 2048);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST_F(SettingsTest, ABadValueInTheFileWarnsWithTheRangeAndKeepsTheDefault) {
  // Every form here is refused: letters, a sign, a fraction, a value above 1048576, a thousands
  // separator, an empty value, a unit and hex. keepDays=3 still being read shows that one bad line
  // spoils no other.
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
  // Key names are case-sensitive, so minfreemb is unknown. A key in another section is reported
  // with its section path, and an unknown option is reported with its dashes. The known keys are
  // listed in the order minFreeMB, keepDays, maxRecordingMB.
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

// A settings file that is no regular file is not opened (a FIFO would block the start for ever,
// a device never ends): one line, and the defaults.
TEST_F(SettingsTest, OnlyARegularFileIsRead) {
#ifdef Q_OS_UNIX
  const QString path = dir_.filePath("movarix.ini");
  // With the pipe in place of the file, the options are still applied (keepDays 3) while the file
  // itself is skipped with one warning.
  ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  LoadedSettings s = loadSettings(dir_.path(), {{"keep-days", "3"}});
  EXPECT_EQ(s.values.minFreeMB, 1024);
  EXPECT_EQ(s.values.keepDays, 3);
  ASSERT_EQ(s.warnings.size(), 1);
  EXPECT_TRUE(s.warnings[0].contains("not a regular file")) << s.warnings[0].toStdString();

  ASSERT_TRUE(QFile::remove(path));
  // Here a symbolic link points at a device, so its type is judged after the link is followed.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
  s = loadSettings(dir_.path());
  ASSERT_EQ(s.warnings.size(), 1);
  EXPECT_TRUE(s.warnings[0].contains("not a regular file")) << s.warnings[0].toStdString();

  // A link to a regular file is read as the file.
  ASSERT_TRUE(QFile::remove(path));
  QFile real(dir_.filePath("real.ini"));
  ASSERT_TRUE(real.open(QIODevice::WriteOnly));
  real.write("keepDays=9\n");
  real.close();
  // A symbolic link to a regular file holding a bare key, outside any section.
  ASSERT_TRUE(QFile::link(real.fileName(), path));
  s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.keepDays, 9);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
#else
  GTEST_SKIP() << "FIFOs are a POSIX file type";
#endif
}

// Values echoed in warnings come out as one short printable line, whatever the file holds.
TEST_F(SettingsTest, EchoedValuesAreShortAndPrintable) {
  // The file holds a terminal colour sequence with control bytes, and a 5 MiB run of digits ending
  // in 'x', so it is no number. The option holds a window-title sequence. All three must be echoed
  // short and free of control characters.
  writeIni(QByteArray("keepDays=\x1b[31mred\x07\x01") + "\n" +
           "minFreeMB=" + QByteArray(5 * 1024 * 1024, '7') + "x\n");
  const LoadedSettings s = loadSettings(dir_.path(), {{"max-recording-mb", "\x1b]0;title\x07"}});
  ASSERT_EQ(s.warnings.size(), 3) << s.warnings.join('\n').toStdString();
  for (const QString& w : s.warnings) {
    SCOPED_TRACE(w.toStdString());
    EXPECT_LT(w.size(), 300);
    // Every character must be at least 0x20, so controls can only appear as escapes.
    for (const QChar c : w) EXPECT_GE(c.unicode(), 0x20);
  }
  // ESC and BEL come out as four-character \xNN escapes, with the printable text between them
  // kept.
  EXPECT_TRUE(s.warnings.join('\n').contains(QStringLiteral("\\x1b[31mred\\x07\\x01")));
}

// \n, \t and \r become backslash letters, and other controls (0x7f and 0x85 included) become \xNN.
// Printable non-ASCII text is kept, and an empty string stays empty.
TEST(PrintableExcerpt, EscapesControlsAndCuts) {
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("plain 文字"), QStringLiteral("plain 文字")},
      {QStringLiteral("a\nb\tc\rd"), QStringLiteral("a\\nb\\tc\\rd")},
      {QString(QChar(0x1b)) + QChar(0x7f) + QChar(0x85), QStringLiteral("\\x1b\\x7f\\x85")},
      {QString(100, QLatin1Char('x')), QString(80, QLatin1Char('x')) + QStringLiteral("...")},
      {QString(), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(printableExcerpt(c.in), c.out) << c.in.toStdString();
  // The second argument sets the cut, so "abcdef" with 3 gives "abc...".
  EXPECT_EQ(printableExcerpt(QStringLiteral("abcdef"), 3), QStringLiteral("abc..."));
}

// The source address may live in the file, so that its password need not be on the command
// line; a password in a file others can read is told once, and the address used all the same.
TEST_F(SettingsTest, TheSourceAddressComesFromTheFile) {
  const struct {
    QByteArray line;
    // Only the source line decides the warning: an address without a password may be readable by
    // others, while one with a password warns once the group or others can read the file.
    QFileDevice::Permissions permissions;
    QString source;
    bool warned;
  } cases[] = {
      {"source=rtsp://127.0.0.1:8554/cam", QFileDevice::ReadOwner | QFileDevice::ReadOther,
       QStringLiteral("rtsp://127.0.0.1:8554/cam"), false},
      {"source = http://cam:pw@10.0.0.5/video", QFileDevice::ReadOwner | QFileDevice::WriteOwner,
       QStringLiteral("http://cam:pw@10.0.0.5/video"), false},
      {"source=http://cam:pw@10.0.0.5/video", QFileDevice::ReadOwner | QFileDevice::ReadGroup,
       QStringLiteral("http://cam:pw@10.0.0.5/video"), true},
      {"source=http://cam:pw@10.0.0.5/a,b", QFileDevice::ReadOwner | QFileDevice::ReadOther,
       QStringLiteral("http://cam:pw@10.0.0.5/a,b"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    writeIni(c.line + "\nkeepDays=2\n");
    // The first case's mode has no WriteOwner, so the mode is reset at the end of each pass to let
    // the next writeIni open the file for writing.
    ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), c.permissions));
    const LoadedSettings s = loadSettings(dir_.path());
    EXPECT_EQ(s.values.source, c.source);
    // keepDays being read in every case shows that a warned address stops nothing else.
    EXPECT_EQ(s.values.keepDays, 2);
    ASSERT_EQ(s.warnings.size(), c.warned ? 1 : 0) << s.warnings.join('\n').toStdString();
    if (c.warned) {
      EXPECT_TRUE(s.warnings[0].contains("chmod 600")) << s.warnings[0].toStdString();
    }
    ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  }
}

// The switches: the file's value, the command line's over it, and a word that is neither.
TEST_F(SettingsTest, SwitchesFromTheFileAndTheCommandLine) {
  const struct {
    QByteArray file;
    std::map<QString, QString> options;
    bool autoRecord;
    // notify stays nullopt when neither the file nor the command line sets it.
    std::optional<bool> notify;
    int warnings;
  } cases[] = {
      {"", {}, false, std::nullopt, 0},
      {"autoRecord=true\nnotify=off\n", {}, true, false, 0},
      {"autoRecord = Yes\nnotify=1\n", {}, true, true, 0},
      {"autoRecord=0\n", {{"record", "on"}}, true, std::nullopt, 0},
      {"autoRecord=on\nnotify=on\n", {{"notify", "off"}}, true, false, 0},
      {"autoRecord=sometimes\nnotify=maybe\n", {}, false, std::nullopt, 2},
      {"notify=true\n", {{"notify", "loud"}}, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    writeIni(c.file);
    const LoadedSettings s = loadSettings(dir_.path(), c.options);
    EXPECT_EQ(s.values.autoRecord, c.autoRecord);
    EXPECT_EQ(s.values.notify, c.notify);
    ASSERT_EQ(s.warnings.size(), c.warnings) << s.warnings.join('\n').toStdString();
    for (const QString& w : s.warnings) {
      EXPECT_TRUE(w.contains(QStringLiteral("true or false"))) << w.toStdString();
    }
  }
}

// The program to start at an alarm: split as a command line without a shell, quotes kept as
// they group words; taken from a file only when nobody but its owner may change it.
TEST_F(SettingsTest, TheAlarmProgramAndItsGap) {
  // Owner read and write only; any group or other write bit makes the file's onAlarm be refused.
  const QFileDevice::Permissions mine = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const struct {
    QByteArray file;
    QFileDevice::Permissions permissions;
    std::map<QString, QString> options;
    QStringList command;
    int gap;
    bool warned;
    // The default member initializer gives 0, the expected default timeout, to the cases that list
    // no timeout.
    int timeout = 0;
  } cases[] = {
      {"onAlarm=/usr/bin/notify-me --loud\n",
       mine,
       {},
       {"/usr/bin/notify-me", "--loud"},
       10,
       false},
      {"onAlarm=\"/home/u/my scripts/on alarm.sh\" \"two words\" \"\"\"q\"\"\"\n"
       "onAlarmGapSeconds=30\nonAlarmTimeoutSeconds=90\n",
       mine,
       {},
       {"/home/u/my scripts/on alarm.sh", "two words", "\"q\""},
       30,
       false,
       90},
      {"[General]\nonAlarm=/bin/a,b c\n", mine, {}, {"/bin/a,b", "c"}, 10, false},
      {"onAlarm=/bin/true\n",
       mine | QFileDevice::WriteGroup | QFileDevice::ReadGroup,
       {},
       {},
       10,
       true},
      {"onAlarm=/bin/true\n", mine | QFileDevice::WriteOther, {}, {}, 10, true},
      // The command line is the user's own: it wins, an empty one switches the file's off.
      {"onAlarm=/bin/true\n",
       mine | QFileDevice::WriteOther,
       {{"on-alarm", "/bin/echo \"a b\""}},
       {"/bin/echo", "a b"},
       10,
       true},
      {"onAlarm=/bin/true\nonAlarmTimeoutSeconds=90\n",
       mine,
       {{"on-alarm", ""}, {"on-alarm-gap-seconds", "0"}, {"on-alarm-timeout-seconds", "5"}},
       {},
       0,
       false,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    writeIni(c.file);
    ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), c.permissions));
    const LoadedSettings s = loadSettings(dir_.path(), c.options);
    EXPECT_EQ(s.values.onAlarm, c.command);
    EXPECT_EQ(s.values.onAlarmGapSeconds, c.gap);
    EXPECT_EQ(s.values.onAlarmTimeoutSeconds, c.timeout);
    ASSERT_EQ(s.warnings.size(), c.warned ? 1 : 0) << s.warnings.join('\n').toStdString();
    if (c.warned) {
      EXPECT_TRUE(s.warnings[0].contains(QStringLiteral("onAlarm is ignored")))
          << s.warnings[0].toStdString();
    }
    // Resets the mode so that the next pass can write the file.
    ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), mine));
  }
}

// The pushes' keys: read from the file, the command line over it; a secret only from a file that
// is the user's alone, as onAlarm; a secret on the command line works, with one line saying who
// can read it; the line never holds the secret.
TEST_F(SettingsTest, PushKeysAndTheirSecrets) {
  const QFileDevice::Permissions mine = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  writeIni(
      "ntfyUrl = https://ntfy.sh/cam \nntfyToken=tk_file\ntelegramToken=1:bot\n"
      "telegramChat=42\nsmtpPassword=pw_file\nnotifyGapSeconds=30\nnotifyEnd=on\n");
  ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), mine));
  LoadedSettings s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.ntfyUrl, QStringLiteral("https://ntfy.sh/cam"));
  EXPECT_EQ(s.values.ntfyToken, QStringLiteral("tk_file"));
  EXPECT_EQ(s.values.telegramToken, QStringLiteral("1:bot"));
  EXPECT_EQ(s.values.smtpPassword, QStringLiteral("pw_file"));
  EXPECT_EQ(s.values.notifyGapSeconds, 30);
  EXPECT_TRUE(s.values.notifyEnd);
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();

  // Once others may write the file, the three secrets (ntfyToken, telegramToken, smtpPassword) are
  // refused, one warning each, while the URL is still read.
  ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), mine | QFileDevice::WriteOther));
  s = loadSettings(dir_.path());
  EXPECT_EQ(s.values.ntfyUrl, QStringLiteral("https://ntfy.sh/cam"));
  EXPECT_TRUE(s.values.ntfyToken.isEmpty());
  EXPECT_TRUE(s.values.telegramToken.isEmpty());
  EXPECT_TRUE(s.values.smtpPassword.isEmpty());
  ASSERT_EQ(s.warnings.size(), 3) << s.warnings.join('\n').toStdString();
  for (const QString& w : s.warnings) {
    EXPECT_TRUE(w.contains(QStringLiteral("is ignored"))) << w.toStdString();
    // Warnings name the key but never echo the secret's value.
    EXPECT_FALSE(w.contains(QStringLiteral("_file")) || w.contains(QStringLiteral("1:bot")));
  }

  // The three file warnings stay and a fourth, last, names --ntfy-token without its value. The
  // token from the command line is used, and webhook-url brings no warning.
  s = loadSettings(dir_.path(), {{"ntfy-token", "tk_line"}, {"webhook-url", "http://h/x"}});
  EXPECT_EQ(s.values.ntfyToken, QStringLiteral("tk_line"));
  EXPECT_EQ(s.values.webhookUrl, QStringLiteral("http://h/x"));
  ASSERT_EQ(s.warnings.size(), 4) << s.warnings.join('\n').toStdString();
  EXPECT_TRUE(s.warnings.last().contains(QStringLiteral("--ntfy-token")));
  EXPECT_FALSE(s.warnings.last().contains(QStringLiteral("tk_line")));
  // Restores the owner-only mode before the fixture removes the folder.
  ASSERT_TRUE(QFile::setPermissions(dir_.filePath("movarix.ini"), mine));
}

// The certificate an https:// camera's is checked against: the file's, the command line's over
// it.
TEST_F(SettingsTest, TheSourceCertificateComesFromTheFileOrTheCommandLine) {
  // The surrounding spaces are trimmed, and the option replaces the file's path without a warning.
  writeIni("sourceCertificate = /etc/camera.pem \n");
  EXPECT_EQ(loadSettings(dir_.path()).values.sourceCertificate, QStringLiteral("/etc/camera.pem"));
  const LoadedSettings s = loadSettings(dir_.path(), {{"source-certificate", "/home/me/cam.pem"}});
  EXPECT_EQ(s.values.sourceCertificate, QStringLiteral("/home/me/cam.pem"));
  EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// A file that another user owns names no program, whatever its mode; only an administrator can
// give a file away, so the test needs to run as one.
TEST_F(SettingsTest, AnotherUsersFileNamesNoProgram) {
#ifdef Q_OS_UNIX
  // Only root can move a file's ownership, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs an administrator";
  writeIni("onAlarm=/bin/true\nkeepDays=4\n");
  const QByteArray path = QFile::encodeName(dir_.filePath("movarix.ini"));
  ASSERT_EQ(::chmod(path.constData(), 0600), 0);
  // With mode 0600, no group or other bit is set, so only the owner check can refuse onAlarm;
  // keepDays 4 is still read.
  ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
  const LoadedSettings s = loadSettings(dir_.path());
  EXPECT_TRUE(s.values.onAlarm.isEmpty());
  EXPECT_EQ(s.values.keepDays, 4);
  ASSERT_EQ(s.warnings.size(), 1) << s.warnings.join('\n').toStdString();
  EXPECT_TRUE(s.warnings[0].contains(QStringLiteral("belongs to another user")))
      << s.warnings[0].toStdString();
#else
  GTEST_SKIP() << "file owners are POSIX";
#endif
}

}  // namespace
}  // namespace movarix
