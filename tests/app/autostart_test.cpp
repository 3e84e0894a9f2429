// The login entry: where it goes, what its Exec line hands the program (checked by reading the
// line back as the desktop-entry format defines it), that desktop-file-validate accepts it, and
// that off removes it.

#include "app/autostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace movarix {
namespace {

// The Exec value read back into words as a launcher reads it: first the string value's
// escapes, then the quoting, then the doubled percent signs.
QStringList execWords(const QString& value) {
  QString text;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
      const QChar e = value[++i];
      text += e == QLatin1Char('n')   ? QChar('\n')
              : e == QLatin1Char('t') ? QChar('\t')
              : e == QLatin1Char('r') ? QChar('\r')
              : e == QLatin1Char('s') ? QChar(' ')
                                      : e;
    } else {
      text += value[i];
    }
  }
  QStringList words;
  QString word;
  // The any flag records that a word has started. This lets a pair of empty quotes still yield an
  // empty word, while a run of spaces yields none.
  bool inQuotes = false, any = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inQuotes) {
      if (c == QLatin1Char('\\') && i + 1 < text.size()) {
        word += text[++i];
      } else if (c == QLatin1Char('"')) {
        inQuotes = false;
      } else {
        word += c;
      }
    } else if (c == QLatin1Char('"')) {
      // An opening quote also sets any, so "" alone counts as a word.
      inQuotes = any = true;
    } else if (c == QLatin1Char(' ')) {
      // Only a space outside quotes separates words. A tab from the first pass stays inside the
      // word.
      if (any) words << word;
      word.clear();
      any = false;
    } else if (c == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('%')) {
      word += c;
      ++i;
      any = true;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no space after it, so it is added here if one was started.
  if (any) words << word;
  return words;
}

// Returns the value of the first line that starts with Exec=, with those five characters removed.
// Returns an empty string if there is no such line.
QString execValue(const QString& entry) {
  for (const QString& line : entry.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("Exec="))) return line.mid(5);
  }
  return {};
}

class AutostartTest : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME into the temporary folder so every entry the tests write lands there.
  // The earlier value is read first, before it is overwritten, so TearDown can restore it.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    saved_ = qgetenv("XDG_CONFIG_HOME");
    hadSaved_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
  }
  void TearDown() override {
    // hadSaved_ tells an unset variable apart from one set to an empty value, so TearDown restores
    // exactly what was there.
    if (hadSaved_) {
      qputenv("XDG_CONFIG_HOME", saved_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }
  QTemporaryDir home_;
  QByteArray saved_;
  bool hadSaved_ = false;
};

TEST_F(AutostartTest, TheFolderFollowsXdgConfigHome) {
  EXPECT_EQ(autostartFolder(), home_.filePath(QStringLiteral("config/autostart")));
  // A relative value is ignored, and the folder falls back to .config under the home directory,
  // the same as when the variable is unset.
  qputenv("XDG_CONFIG_HOME", "relative/config");  // not absolute: not counted
  EXPECT_EQ(autostartFolder(), QDir::home().filePath(QStringLiteral(".config/autostart")));
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostartFolder(), QDir::home().filePath(QStringLiteral(".config/autostart")));
}

TEST_F(AutostartTest, EveryWordComesBackAsItWasGiven) {
  const QString words[] = {
      QStringLiteral("/usr/bin/movarix"),
      QStringLiteral("/home/u/my programs/movarix"),
      QStringLiteral("/tmp/a \"quoted\" 'name'/movarix"),
      QStringLiteral("/tmp/back\\slash/$HOME/`x`/movarix"),
      QStringLiteral("/tmp/100%/movarix.ini"),
      QStringLiteral("/tmp/semi;colon&amp|pipe*(x)#?~<>/movarix.ini"),
      QStringLiteral("/tmp/录像 设置/movarix.ini"),
      QStringLiteral("/tmp/line\nbreak\ttab"),
  };
  for (const QString& w : words) {
    SCOPED_TRACE(w.toStdString());
    // Each word is passed as both the program and an argument, so its quoting is checked in both
    // places.
    const QString entry = autostartEntry(w, {QStringLiteral("--settings"), w});
    EXPECT_EQ(execWords(execValue(entry)), (QStringList{w, QStringLiteral("--settings"), w}));
    // One line per key: nothing in a word breaks the entry.
    EXPECT_EQ(entry.count(QLatin1Char('\n')), 8);
  }
}

TEST_F(AutostartTest, OnWritesAValidEntryOffRemovesIt) {
  const QString folder = autostartFolder();
  // A program path with a space and quotes exercises quoting in an entry that is really written to
  // disk.
  const QString program = home_.filePath(QStringLiteral("my \"bin\"/movarix"));
  const QString ini = home_.filePath(QStringLiteral("config/movarix/movarix.ini"));
  const QString path = QDir(folder).filePath(QStringLiteral("movarix.desktop"));

  AutostartOutcome out = setAutostart(true, folder, program, {QStringLiteral("--settings"), ini});
  ASSERT_TRUE(out.ok) << out.message.toStdString();
  EXPECT_TRUE(out.message.contains(path)) << out.message.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString entry = QString::fromUtf8(file.readAll());
  file.close();
  EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
  EXPECT_EQ(execWords(execValue(entry)), (QStringList{program, QStringLiteral("--settings"), ini}));

  // The validator is optional. Without it, every other check still runs and the test ends with
  // GTEST_SKIP.
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (!validate.isEmpty()) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validate, {path});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    // With exit code 0, the validator must also print nothing at all, warnings included.
    EXPECT_TRUE(check.readAll().trimmed().isEmpty());
  }

  // On again rewrites it; off removes it, and a second off says there was none.
  out = setAutostart(true, folder, program, {});
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // With no arguments, the rewritten Exec line holds the program alone.
  EXPECT_EQ(execWords(execValue(QString::fromUtf8(file.readAll()))), QStringList{program});
  file.close();
  out = setAutostart(false, folder, program, {});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.message.contains(QStringLiteral("removed"))) << out.message.toStdString();
  EXPECT_FALSE(QFile::exists(path));
  out = setAutostart(false, folder, program, {});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.message.contains(QStringLiteral("no "))) << out.message.toStdString();

  // The skip comes last so that it only marks the result and never cuts the checks short.
  if (validate.isEmpty())
    GTEST_SKIP() << "desktop-file-validate is not installed "
                    "(package desktop-file-utils); the rest passed";
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeIsSaid) {
  // A plain file stands where a folder is needed, so creating the autostart folder beneath it must
  // fail.
  const QString blocker = home_.filePath(QStringLiteral("file"));
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const AutostartOutcome out = setAutostart(
      true, QDir(blocker).filePath(QStringLiteral("autostart")), QStringLiteral("/x"), {});
  EXPECT_FALSE(out.ok);
  // The failure message names the path that blocked it.
  EXPECT_TRUE(out.message.contains(blocker)) << out.message.toStdString();
}

}  // namespace
}  // namespace movarix
