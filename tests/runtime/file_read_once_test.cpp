// A file read once: what is there at the name, and the owner and mode of the very file read.

#include "runtime/file_read_once.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace movarix {
namespace {

TEST(FileReadOnce, TellsWhatIsThereAndWhoMayReadOrChangeIt) {
#ifdef Q_OS_UNIX
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  const QString target = dir.filePath(QStringLiteral("target.ini"));
  const QByteArray bytes = "keepDays=9\n" + QByteArray(100'000, 'x');
  const auto file = [&](const QString& at, QFileDevice::Permissions permissions) {
    QFile f(at);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    EXPECT_TRUE(QFile::setPermissions(at, permissions));
  };
  const QFileDevice::Permissions mine = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  using Outcome = FileReadOnce::Outcome;
  const struct {
    const char* what;
    std::function<void()> make;
    Outcome outcome;
    bool othersMayRead;
    bool othersMayWrite;
  } cases[] = {
      {"nothing", [] {}, Outcome::Missing, false, false},
      {"a file of mine alone", [&] { file(path, mine); }, Outcome::Read, false, false},
      {"a file others may read", [&] { file(path, mine | QFileDevice::ReadOther); }, Outcome::Read,
       true, false},
      {"a file its group may change",
       [&] { file(path, mine | QFileDevice::ReadGroup | QFileDevice::WriteGroup); }, Outcome::Read,
       true, true},
      // The facts are the target's, not the link's (which allows everything).
      {"a link to a file others may change",
       [&] {
         file(target, mine | QFileDevice::WriteOther);
         QFile::link(target, path);
       },
       Outcome::Read, false, true},
      {"a link to a file of mine alone",
       [&] {
         file(target, mine);
         QFile::link(target, path);
       },
       Outcome::Read, false, false},
      {"a dangling link", [&] { QFile::link(dir.filePath(QStringLiteral("gone")), path); },
       Outcome::NotRegular, false, false},
      // Neither waits: a FIFO without a writer, a device without an end.
      {"a FIFO", [&] { ::mkfifo(QFile::encodeName(path).constData(), 0600); }, Outcome::NotRegular,
       false, false},
      {"a device", [&] { QFile::link(QStringLiteral("/dev/zero"), path); }, Outcome::NotRegular,
       false, false},
      {"a folder", [&] { QDir().mkdir(path); }, Outcome::NotRegular, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(path);
    QFile::remove(target);
    QDir().rmdir(path);
    c.make();
    const FileReadOnce r = readFileOnce(path);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome != Outcome::Read) {
      EXPECT_TRUE(r.bytes.isEmpty());
      continue;
    }
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_TRUE(r.ownedByUser);
    EXPECT_EQ(r.othersMayRead, c.othersMayRead);
    EXPECT_EQ(r.othersMayWrite, c.othersMayWrite);
  }
  // A file of another user is told as such; only an administrator can give one away.
  if (::geteuid() == 0) {
    QDir().rmdir(path);
    file(path, mine);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(readFileOnce(path).ownedByUser);
  }
#else
  GTEST_SKIP() << "FIFOs and file modes are POSIX";
#endif
}

}  // namespace
}  // namespace movarix
