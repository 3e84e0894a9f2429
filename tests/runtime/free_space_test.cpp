// The free-space probe on the real file system.

#include "runtime/free_space.h"

#include <gtest/gtest.h>

#include <QStorageInfo>
#include <QTemporaryDir>

namespace movarix {
namespace {

TEST(StorageFreeSpace, AFolderNotYetMadeCountsAsItsParentsFileSystem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  StorageFreeSpace probe;
  const std::int64_t here = probe.freeBytes(dir.path());
  ASSERT_GT(here, 0);
  const std::int64_t later = probe.freeBytes(dir.filePath("录像/not/yet"));
  // Other programs write meanwhile: the same file system within a margin.
  EXPECT_NEAR(double(later), double(here), 256.0 * 1024 * 1024);
  EXPECT_EQ(probe.freeBytes(QString()), -1);
}

TEST(StorageFreeSpace, EachFileSystemAnswersForItself) {
  // /proc has no free space of its own, unlike the temporary folder's file system.
  StorageFreeSpace probe;
  if (!QStorageInfo(QStringLiteral("/proc")).isValid()) GTEST_SKIP() << "no /proc";
  EXPECT_LE(probe.freeBytes(QStringLiteral("/proc/self")), 0);
  QTemporaryDir dir;
  EXPECT_GT(probe.freeBytes(dir.path()), 0);
}

}  // namespace
}  // namespace movarix
