/*
 * Checks writeDebugFrame(folder, number, bytes), which stores the bytes as a file named after the
 * number with a .BMP ending inside a folder that must already exist, and returns whether it did.
 * Each test makes its own temporary folder and then puts something unexpected in the way: a
 * missing folder, a link, a FIFO, a plain file or a directory. It then checks that the call
 * returns false and leaves whatever was there untouched.
 */
#include "capture/debug_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace movarix {
namespace {

// Gives "unreadable" when the file cannot be opened, so a missing file cannot pass for an empty
// one.
QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "unreadable";
  return file.readAll();
}

TEST(DebugFrameTest, WritesIntoAnExistingFolderOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString missing = dir.filePath(QStringLiteral("123"));
  // The folder 123 has a path but does not exist yet, so the call must fail; an empty folder name
  // fails as well.
  EXPECT_FALSE(writeDebugFrame(missing, 42, "BMdata"));
  EXPECT_FALSE(QFileInfo::exists(missing));  // never created
  EXPECT_FALSE(writeDebugFrame(QString(), 42, "BMdata"));

  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("123")));
  // The number may be large: 1234567890123 becomes the name 1234567890123.BMP, with the ending in
  // capitals.
  EXPECT_TRUE(writeDebugFrame(missing, 1234567890123, "BMdata"));
  EXPECT_EQ(readAll(missing + QStringLiteral("/1234567890123.BMP")), QByteArray("BMdata"));
  // The same name again is truncated first; empty bytes give an empty file.
  EXPECT_TRUE(writeDebugFrame(missing + QStringLiteral("/"), 1234567890123, QByteArray()));
  EXPECT_EQ(QFileInfo(missing + QStringLiteral("/1234567890123.BMP")).size(), 0);
  // Still one file, so the trailing slash on the folder did not lead to a second name.
  EXPECT_EQ(QDir(missing).entryList(QDir::Files).size(), 1);
}

TEST(DebugFrameTest, SymbolicLinkAtTheNameIsNotFollowed) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("123"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("123")));
  const QString victim = dir.filePath(QStringLiteral("victim.txt"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
  }
  // The name is a link to a file outside the folder; the write must fail rather than replace the
  // contents of victim.txt.
  ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/77.BMP")));
  EXPECT_FALSE(writeDebugFrame(folder, 77, "BMoverwrite"));
  EXPECT_EQ(readAll(victim), QByteArray("keep me"));
  // A dangling link is not followed to create its target either.
  const QString target = dir.filePath(QStringLiteral("created-through-link"));
  ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/78.BMP")));
  EXPECT_FALSE(writeDebugFrame(folder, 78, "BM"));
  EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(DebugFrameTest, FifoAtTheNameDoesNotBlock) {
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("5.BMP")));
  // Opening a FIFO for writing with no reader would wait, so this test only ends if the call
  // returns false instead of blocking.
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  EXPECT_FALSE(writeDebugFrame(dir.path(), 5, "BM"));
}

TEST(DebugFrameTest, FolderThatIsAFileOrUnwritable) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("plain"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A plain file given as the folder makes the call fail.
  EXPECT_FALSE(writeDebugFrame(file, 1, "BM"));
  // A directory in place of the file name.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("9.BMP")));
  EXPECT_FALSE(writeDebugFrame(dir.path(), 9, "BM"));
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("9.BMP"))).isDir());
}

}  // namespace
}  // namespace movarix
