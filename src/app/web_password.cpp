/*
 * Sets the page's password from standard input and writes its hash into the INI settings file.
 * runWebPassword reads the secret once, or twice on a terminal, checks its length and agreement,
 * hashes it and zeroes the plain bytes. It then hands the hash to storeSetting. storeSetting
 * rewrites the file line by line, replacing the key in the general part or putting it first, and
 * writes the result owner-only without following links.
 */
#include "app/web_password.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "app/settings.h"
#include "runtime/file_no_follow.h"
#include "runtime/terminal.h"
#include "web/password.h"

namespace movarix {

bool storeSetting(const QString& path, const QString& key, const QByteArray& value, QString* why) {
  const QFileInfo info(path);
  QByteArrayList lines;
  // A dangling symbolic link reports exists() false, so isSymLink() is asked too, and the link is
  // refused below.
  if (info.exists() || info.isSymLink()) {
    // Read only a regular file, and never through a link: the file is written in place.
    if (info.isSymLink() || !info.isFile()) {
      if (why) *why = QStringLiteral("not a regular file");
      return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
      if (why) *why = f.errorString();
      return false;
    }
    lines = f.readAll().split('\n');
    // Splitting "a=1\n" gives ["a=1", ""]; dropping the empty tail keeps the join below from
    // adding a blank line on every write.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  } else if (!QDir().mkpath(info.absolutePath())) {
    if (why) *why = QStringLiteral("its folder cannot be made");
    return false;
  }
  // QSettings reads the keys before any section, and those of [General], as general ones; the
  // value in quotes is one text, its commas included.
  const QByteArray line = key.toUtf8() + "=\"" + value + '"';
  bool general = true;
  bool replaced = false;
  for (QByteArray& l : lines) {
    const QByteArray t = l.trimmed();
    if (t.startsWith('[')) {
      // Lines after any other section header belong to that section and are left alone, even when
      // their key matches.
      general = t.compare("[General]", Qt::CaseInsensitive) == 0;
      continue;
    }
    const qsizetype eq = t.indexOf('=');
    if (general && eq > 0 && t.left(eq).trimmed() == key.toUtf8()) {
      // A second line of the key would be read in its place: only the first stays.
      l = replaced ? QByteArray() : line;
      replaced = true;
    }
  }
  // Prepended, the new line sits before any section header, where it is read as a general key.
  if (!replaced) lines.prepend(line);
  if (!writeOwnerOnlyFileNoFollow(path, lines.join('\n') + '\n')) {
    if (why) *why = QStringLiteral("it cannot be written");
    return false;
  }
  return true;
}

int runWebPassword(const QString& settingsPath, std::FILE* in, std::FILE* out, std::FILE* err) {
  const bool terminal = isTerminal(in);
  const auto ask = [&](const char* prompt) {
    if (terminal) {
      std::fputs(prompt, err);
      std::fflush(err);
    }
    return readSecretLine(in, kMaxWebPasswordBytes);
  };
  // Length is checked in decoded UTF-16 units, so a character outside the Basic Multilingual Plane
  // counts as two.
  std::optional<QByteArray> password = ask("The page's password (at least 10 characters): ");
  // No line read, or one longer than the limit, comes back as an empty optional.
  if (!password) {
    std::fprintf(err, "movarix: no password read (at most %lld bytes, on one line)\n",
                 static_cast<long long>(kMaxWebPasswordBytes));
    return 1;
  }
  if (password->isEmpty()) {
    std::fputs("movarix: an empty password is refused; nothing was stored\n", err);
    return 1;
  }
  if (QString::fromUtf8(*password).size() < kLeastWebPasswordChars) {
    password->fill('\0');
    std::fprintf(err,
                 "movarix: the page's password needs at least %d characters (a short one falls "
                 "to guessing); nothing was stored\n",
                 kLeastWebPasswordChars);
    return 1;
  }
  // From a pipe the password is taken once, since there is no typing to get wrong.
  if (terminal) {
    const std::optional<QByteArray> again = ask("The same again: ");
    if (!again || *again != *password) {
      password->fill('\0');
      std::fputs("movarix: the two passwords differ; nothing was stored\n", err);
      return 1;
    }
  }
  // The plain password is zeroed as soon as it has been hashed, whatever the hash's outcome.
  const QByteArray hash = hashPassword(*password);
  password->fill('\0');
  if (hash.isEmpty()) {
    std::fputs("movarix: the password could not be hashed (out of memory); nothing was stored\n",
               err);
    return 1;
  }
  QString why;
  if (!storeSetting(settingsPath, kWebPasswordHashKey, hash, &why)) {
    std::fprintf(err, "movarix: %s: %s; nothing was stored\n", qPrintable(settingsPath),
                 qPrintable(why));
    return 1;
  }
  std::fprintf(out,
               "movarix: the page's password is set: its hash is in %s (webPasswordHash), "
               "readable by you alone\n",
               qPrintable(QDir::toNativeSeparators(settingsPath)));
  return 0;
}

}  // namespace movarix
