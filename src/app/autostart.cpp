/*
 * Makes, writes or removes the desktop entry that starts the program at login. autostartFolder
 * picks the folder, desktopExecWord quotes and escapes each word of the Exec line, and
 * autostartEntry joins those words into the entry's text. setAutostart either removes the entry or
 * makes the folder and writes that text whole, and in both cases returns one line that says what
 * happened.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace movarix {

QString autostartFolder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The variable counts only as an absolute path.
  if (base.isEmpty() || QDir::isRelativePath(base)) {
    base = QDir::home().filePath(QStringLiteral(".config"));
  }
  return QDir(base).filePath(QStringLiteral("autostart"));
}

QString desktopExecWord(const QString& word) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // An empty word is quoted, so that it still reaches the program as an empty argument instead of
  // vanishing.
  bool quote = word.isEmpty();
  for (const QChar c : word) quote = quote || reserved.contains(c);
  QString out;
  if (quote) out += QLatin1Char('"');
  for (const QChar c : word) {
    // Inside double quotes these four characters still have a meaning, so each gets a backslash:
    // a"b becomes "a\"b".
    if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                  c == QLatin1Char('\\'))) {
      out += QLatin1Char('\\');
    }
    // A percent sign starts a field code anywhere in Exec, so it is doubled whether or not the
    // word is quoted.
    if (c == QLatin1Char('%')) out += QLatin1Char('%');
    out += c;
  }
  if (quote) out += QLatin1Char('"');
  // The Exec value is a string value too: its own escapes come on top.
  QString value;
  // Second pass: the backslash added above is doubled again, so "a\"b" is written as "a\\"b".
  for (const QChar c : out) {
    if (c == QLatin1Char('\\')) {
      value += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\n')) {
      value += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      value += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\r')) {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  return value;
}

QString autostartEntry(const QString& program, const QStringList& arguments) {
  QStringList exec{desktopExecWord(program)};
  for (const QString& a : arguments) exec << desktopExecWord(a);
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Movarix\n"
             "Comment=Watch the camera from login on (movarix --autostart off removes this)\n"
             "Exec=%1\n"
             "Icon=movarix\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(exec.join(QLatin1Char(' ')));
}

AutostartOutcome setAutostart(bool on, const QString& folder, const QString& program,
                              const QStringList& arguments) {
  const QString path = QDir(folder).filePath(kAutostartFileName);
  if (!on) {
    // A dangling symlink does not exist for exists() but can still be removed, so it counts as
    // present.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
      return {true, QStringLiteral("autostart is off: there is no %1").arg(path)};
    }
    if (!QFile::remove(path)) {
      return {false, QStringLiteral("autostart: %1 cannot be removed").arg(path)};
    }
    return {true, QStringLiteral("autostart is off: removed %1").arg(path)};
  }
  if (!QDir().mkpath(folder)) {
    return {false, QStringLiteral("autostart: the folder %1 cannot be made").arg(folder)};
  }
  // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
  // leaves an earlier entry as it was.
  QSaveFile file(path);
  const QByteArray text = autostartEntry(program, arguments).toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    return {false,
            QStringLiteral("autostart: %1 cannot be written: %2").arg(path, file.errorString())};
  }
  QStringList command{program};
  command += arguments;
  return {true, QStringLiteral("autostart is on: wrote %1, which starts %2 at login")
                    .arg(path, command.join(QLatin1Char(' ')))};
}

}  // namespace movarix
