// Where a portable copy and an installed program find their help page and keep their files.

#include "runtime/program_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace movarix {
namespace {

bool touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly);
}

class ProgramFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedData_ = qgetenv("XDG_DATA_HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    savedApp_ = QCoreApplication::applicationName();
    savedOrg_ = QCoreApplication::organizationName();
    // Whatever names the process had, the folders must come out as ".../movarix".
    QCoreApplication::setApplicationName(QStringLiteral("movarix-demo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Someone"));
    useProgramFolderNames();
  }
  void TearDown() override {
    QCoreApplication::setApplicationName(savedApp_);
    QCoreApplication::setOrganizationName(savedOrg_);
    restore("XDG_DATA_HOME", savedData_);
    restore("XDG_CONFIG_HOME", savedConfig_);
  }
  static void restore(const char* name, const QByteArray& value) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }

  // <dir>/usr/bin with the help page installed in <dir>/usr/share/movarix/.
  QString installedBin() {
    const QString bin = dir_.filePath("usr/bin");
    EXPECT_TRUE(QDir().mkpath(bin));
    EXPECT_TRUE(touch(dir_.filePath("usr/share/movarix/movarix-help.html")));
    return bin;
  }

  QTemporaryDir dir_;
  QByteArray savedData_, savedConfig_;
  QString savedApp_, savedOrg_;
};

TEST_F(ProgramFoldersTest, APortableCopyKeepsItsFilesBesideTheExecutable) {
  const struct {
    const char* name;
    bool helpBeside;
    bool helpInstalled;
  } cases[] = {
      {"bare copy", false, false},
      {"copy with its help page", true, false},
      // A copy placed in a bin folder of an installation is still a portable copy.
      {"copy with its help page inside an installation", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString exeDir = root.filePath("usr/bin");
    ASSERT_TRUE(QDir().mkpath(exeDir));
    if (c.helpBeside) {
      ASSERT_TRUE(touch(exeDir + "/movarix-help.html"));
    }
    if (c.helpInstalled) {
      ASSERT_TRUE(touch(root.filePath("usr/share/movarix/movarix-help.html")));
    }
    EXPECT_FALSE(isInstalledLayout(exeDir));
    EXPECT_EQ(dataFolderFor(exeDir), exeDir);
    EXPECT_EQ(configFolderFor(exeDir), exeDir);
    EXPECT_EQ(helpPagePathFor(exeDir), exeDir + "/movarix-help.html");
  }
  // Nothing was made in the user's folders.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data")));
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("config")));
}

TEST_F(ProgramFoldersTest, AnInstalledProgramUsesTheUsersFoldersAndTheInstalledHelpPage) {
  const QString bin = installedBin();
  EXPECT_TRUE(isInstalledLayout(bin));
  EXPECT_EQ(helpPagePathFor(bin), dir_.filePath("usr/share/movarix/movarix-help.html"));

  const QString data = dir_.filePath("data/movarix");
  const QString config = dir_.filePath("config/movarix");
  // Asking without making leaves the disk as it was (the rows tool only reads).
  EXPECT_EQ(dataFolderFor(bin, MakeFolder::No), data);
  EXPECT_EQ(configFolderFor(bin, MakeFolder::No), config);
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data")));
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("config")));

  EXPECT_EQ(dataFolderFor(bin), data);
  EXPECT_EQ(configFolderFor(bin), config);
  EXPECT_TRUE(QFileInfo(data).isDir());
  EXPECT_TRUE(QFileInfo(config).isDir());
  // The executable's folder stays untouched even though this test's user could write there.
  EXPECT_TRUE(QDir(bin).isEmpty());
}

TEST_F(ProgramFoldersTest, AUserFolderThatCannotBeMadeIsStillNamedAndNothingElseIsMade) {
  const QString bin = installedBin();
  // The data home is a regular file: nothing beneath it can exist, not even for root.
  ASSERT_TRUE(touch(dir_.filePath("blocked")));
  qputenv("XDG_DATA_HOME", dir_.filePath("blocked").toUtf8());
  EXPECT_EQ(dataFolderFor(bin), dir_.filePath("blocked/movarix"));
  EXPECT_TRUE(QFileInfo(dir_.filePath("blocked")).isFile());
  EXPECT_TRUE(QDir(bin).isEmpty());
}

TEST_F(ProgramFoldersTest, AReadOnlyExecutableFolderUsesTheUsersFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const QString exeDir = dir_.filePath("ro");
  ASSERT_TRUE(QDir().mkpath(exeDir));
  ASSERT_TRUE(touch(exeDir + "/movarix-help.html"));
  QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner);
  EXPECT_EQ(dataFolderFor(exeDir), dir_.filePath("data/movarix"));
  EXPECT_EQ(configFolderFor(exeDir), dir_.filePath("config/movarix"));
  // Its help page is still the one beside it.
  EXPECT_EQ(helpPagePathFor(exeDir), exeDir + "/movarix-help.html");
  QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ProgramFoldersTest, WithoutAHelpPageAnywhereTheAddressIsBesideTheExecutable) {
  const QString exeDir = dir_.filePath("empty");
  ASSERT_TRUE(QDir().mkpath(exeDir));
  EXPECT_EQ(helpPagePathFor(exeDir), exeDir + "/movarix-help.html");
  EXPECT_EQ(dataFolderFor(QString()), QString());
}

}  // namespace
}  // namespace movarix
