// The page's options: --web and its forms, what may listen where (beyond this computer only
// with a password, and a hash this program accepts), and movarix --web-password from a pipe,
// which stores a hash, never the password, in a file readable by its owner alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "app/options.h"
#include "app/settings.h"
#include "app/web_page.h"
#include "app/web_password.h"
#include "web/password.h"

namespace movarix {
namespace {

// The settings of a command line with a settings file holding `file`.
LoadedSettings settingsOf(const QTemporaryDir& dir, const QStringList& arguments,
                          const QByteArray& file) {
  // The file is written before the options are parsed so that loadSettingsFile reads it back;
  // Truncate makes the file hold exactly `file`, and an empty `file` leaves an empty settings
  // file.
  const QString path = dir.filePath(QStringLiteral("movarix.ini"));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(file);
  f.close();
  // parseOptions expects the whole argument list, so the program name is put in front where
  // argv[0] would be; an outcome other than Run fails the test with the parser's message, but
  // loading still goes on.
  const ParsedOptions parsed = parseOptions(QStringList{QStringLiteral("movarix")} + arguments);
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.message.toStdString();
  // The command line's settings are handed over with the file's path, which is how --web 8081 can
  // take over from web=9000 in the file in the case "the option wins".
  return loadSettingsFile(path, parsed.options.settings);
}

TEST(WebOptions, WhatMayListenWhere) {
  // Static, so the hash is made once; it must pass passwordHashAcceptable itself, or every case
  // built on goodLine would fail for the wrong reason.
  static const QByteArray good = hashPassword("correct horse");
  ASSERT_TRUE(passwordHashAcceptable(good));
  // goodLine is the one settings line holding the hash in double quotes; tls gives both the
  // certificate and the key, since a case with webKey alone expects a line asking for both.
  const QByteArray goodLine = "webPasswordHash=\"" + good + "\"\n";
  const QByteArray tls = "webCertificate=/etc/c.pem\nwebKey=/etc/k.pem\n";
  struct Case {
    const char* name;
    QStringList arguments;
    QByteArray file;
    bool on;
    const char* address;  // when on
    quint16 port;
    // Null means the plan must say nothing; otherwise exactly one line is expected, beginning with
    // "movarix: " and containing this text.
    const char* line;  // a part of the one line said, or none
  };
  const Case cases[] = {
      {"no page", {}, {}, false, "", 0, nullptr},
      {"a port alone: this computer", {"--web", "8080"}, {}, true, "127.0.0.1", 8080, nullptr},
      {"the key", {}, "web=9000\n", true, "127.0.0.1", 9000, nullptr},
      {"the option wins", {"--web", "8081"}, "web=9000\n", true, "127.0.0.1", 8081, nullptr},
      {"localhost", {"--web", "localhost:8080"}, {}, true, "127.0.0.1", 8080, nullptr},
      {"IPv6 loopback", {"--web", "[::1]:8080"}, {}, true, "::1", 8080, nullptr},
      {"beyond, no password", {"--web", "0.0.0.0:8080"}, {}, false, "", 0, "no password is set"},
      {"beyond, a LAN address, no password",
       {"--web", "192.168.1.5:8080"},
       {},
       false,
       "",
       0,
       "no password is set"},
      {"beyond with a password: plain HTTP warned",
       {"--web", "0.0.0.0:8080"},
       goodLine,
       true,
       "0.0.0.0",
       8080,
       "cross the network readable"},
      {"beyond with a password and TLS",
       {"--web", "0.0.0.0:8443"},
       goodLine + tls,
       true,
       "0.0.0.0",
       8443,
       nullptr},
      {"half of TLS", {"--web", "8443"}, "webKey=/etc/k.pem\n", false, "", 0, "both"},
      {"a weak hash",
       {"--web", "8080"},
       "webPasswordHash=\"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA\"\n",
       false,
       "",
       0,
       "too weak"},
      {"a password in plain text",
       {"--web", "0.0.0.0:8080"},
       "webPasswordHash=secret\n",
       false,
       "",
       0,
       "too weak"},
      {"port 0", {"--web", "0"}, {}, false, "", 0, "port"},
      {"port too large", {"--web", "65536"}, {}, false, "", 0, "port"},
      {"a host name", {"--web", "camera.example:80"}, {}, false, "", 0, "not an IP address"},
      {"IPv6 without brackets", {"--web", "::1:8080"}, {}, false, "", 0, "brackets"},
      {"the names a phone uses",
       {"--web", "0.0.0.0:8443"},
       goodLine + tls + "webHost=\"monitor.home.arpa, cam.example\"\n",
       true,
       "0.0.0.0",
       8443,
       nullptr},
      {"a name that is not one",
       {"--web", "8080"},
       "webHost=\"monitor.home.arpa/x\"\n",
       false,
       "",
       0,
       "not a host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no settings file carries over from the case before.
    QTemporaryDir dir;
    const LoadedSettings loaded = settingsOf(dir, c.arguments, c.file);
    // Even the refused cases must load without warnings: the refusals come from planWebPage, not
    // from reading the file.
    EXPECT_TRUE(loaded.warnings.isEmpty()) << loaded.warnings.join('\n').toStdString();
    const WebPlan plan = planWebPage(loaded.values, dir.filePath(QStringLiteral("movarix.ini")));
    EXPECT_EQ(plan.on, c.on);
    if (c.line) {
      ASSERT_EQ(plan.lines.size(), 1) << plan.lines.join('\n').toStdString();
      EXPECT_TRUE(plan.lines[0].contains(QLatin1String(c.line))) << plan.lines[0].toStdString();
      EXPECT_TRUE(plan.lines[0].startsWith(QStringLiteral("movarix: ")));
    } else {
      EXPECT_TRUE(plan.lines.isEmpty()) << plan.lines.join('\n').toStdString();
    }
    if (c.on) {
      EXPECT_EQ(plan.options.address, QHostAddress(QString::fromLatin1(c.address)));
      EXPECT_EQ(plan.options.port, c.port);
      EXPECT_EQ(plan.options.passwordHash, loaded.values.webPasswordHash);
      // webHost is split at the comma and trimmed, so "monitor.home.arpa, cam.example" gives two
      // names; with no webHost the list is empty.
      EXPECT_EQ(plan.options.hostNames,
                loaded.values.webHost.isEmpty()
                    ? QStringList()
                    : QStringList({QStringLiteral("monitor.home.arpa"),
                                   QStringLiteral("cam.example")}));
    }
  }
}

// Runs movarix --web-password with input as its standard input, a pipe.
int setPasswordThroughPipe(const QString& settingsPath, const QByteArray& input, QByteArray* said) {
  // Returns -1 when the pipe, the write or a stream cannot be had, so such a failure never looks
  // like runWebPassword's own 0 or 1.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  // A password fits in the pipe's buffer: written whole before it is read.
  const bool written = ::write(fds[1], input.constData(), static_cast<size_t>(input.size())) ==
                       static_cast<ssize_t>(input.size());
  ::close(fds[1]);
  // The write end is already closed, so the reader meets end of input right after the password
  // instead of waiting for more; the stream takes over fds[0] and closes it at fclose.
  std::FILE* in = ::fdopen(fds[0], "r");
  // Standard output and error go to temporary files so that both can be read back into `said`
  // after the run, output first.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = written && in && out && err ? runWebPassword(settingsPath, in, out, err) : -1;
  // Each stream is rewound before it is read, and only its first 4096 bytes are kept.
  for (std::FILE* f : {out, err}) {
    std::rewind(f);
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    said->append(buffer, static_cast<qsizetype>(n));
    std::fclose(f);
  }
  std::fclose(in);
  return code;
}

TEST(WebPassword, FromAPipeStoresAHashNeverThePasswordInAFileForItsOwnerAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("movarix.ini"));
  // The file's other settings stay as written, double quotes included.
  const QByteArray before =
      "onAlarm=/usr/bin/notify \"\"\"a b\"\"\"\nminFreeMB=2048\n[Other]\nwebPasswordHash=x\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before);
    // The file starts readable by group and others, so the later check shows that the run narrowed
    // it to its owner.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
  }
  QByteArray said;
  // The trailing newline is not part of the password: the stored hash verifies "Tr0ub4dor&3" and
  // refuses the same text with its last character changed.
  ASSERT_EQ(setPasswordThroughPipe(path, "Tr0ub4dor&3\n", &said), 0) << said.toStdString();
  EXPECT_TRUE(said.contains("is set")) << said.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_FALSE(text.contains("Tr0ub4dor")) << text.toStdString();
  // Everything before [Other] must come back byte for byte, tripled quotes included.
  EXPECT_TRUE(text.contains("onAlarm=/usr/bin/notify \"\"\"a b\"\"\"\nminFreeMB=2048\n"));
  // The user bits are masked out because Qt reports them alongside the owner bits; what remains
  // must be owner read and write and nothing else.
  EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const LoadedSettings loaded = loadSettingsFile(path);
  EXPECT_TRUE(verifyPassword(loaded.values.webPasswordHash, "Tr0ub4dor&3"));
  EXPECT_FALSE(verifyPassword(loaded.values.webPasswordHash, "Tr0ub4dor&4"));
  EXPECT_TRUE(passwordHashAcceptable(loaded.values.webPasswordHash));
  EXPECT_EQ(loaded.values.minFreeMB, 2048);

  // Again: the one line is replaced, not added to.
  said.clear();
  // A \r\n line end is cut off as well, so "another one" is what verifies.
  ASSERT_EQ(setPasswordThroughPipe(path, "another one\r\n", &said), 0) << said.toStdString();
  QFile again(path);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  // Had the run added a line instead of replacing one, three would be found here.
  EXPECT_EQ(again.readAll().count("webPasswordHash="), 2);  // the general one and [Other]'s
  EXPECT_TRUE(verifyPassword(loadSettingsFile(path).values.webPasswordHash, "another one"));
}

TEST(WebPassword, RefusesAnEmptyOrShortPasswordAndNoInput) {
  // Nine characters are too few, also when they take more bytes (the last row: 11 bytes).
  for (const QByteArray& input : {QByteArray("\n"), QByteArray(), QByteArray("123456789\n"),
                                  QByteArray("abcdefg \xe5\xad\x97\n")}) {
    // The settings file is never made beforehand, so its absence afterwards shows that a refused
    // password writes nothing at all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("movarix.ini"));
    QByteArray said;
    EXPECT_EQ(setPasswordThroughPipe(path, input, &said), 1);
    EXPECT_FALSE(said.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
  }
}

}  // namespace
}  // namespace movarix
