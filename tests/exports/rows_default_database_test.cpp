// movarix-rows without a database argument reads the recording of the programs it came with:
// beside itself in a portable copy, in the user's data folder when installed.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "recording/recording_store.h"
#include "recording/recording_test_util.h"

namespace movarix {
namespace {

using test::entriesOf;

using test::ToolRun;

QString builtTool() { return test::builtRowsTool(); }

class RowsDefaultDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QFileInfo(builtTool()).isExecutable()) << builtTool().toStdString();
  }

  // Puts a copy of the tool into folder.
  QString copyTool(const QString& folder) {
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString tool = folder + "/movarix-rows";
    EXPECT_TRUE(QFile::copy(builtTool(), tool));
    return tool;
  }

  // A recording store below storeBase with two rows.
  static void record(const QString& storeBase) {
    ASSERT_TRUE(QDir().mkpath(storeBase));
    TableDatabase db;
    const QString dbPath = prepareRecordingStore(storeBase, db);
    ASSERT_TRUE(db.open(dbPath));
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(appendQuietRow(db, 1, t));
    ASSERT_TRUE(appendQuietRow(db, 2, t.addSecs(1)));
    db.close();
  }

  ToolRun run(const QString& tool, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir_.filePath("data"));
    return test::runProgram(tool, args, env);
  }

  // Lines of a listing without its header.
  static QStringList rowsOf(const ToolRun& r) {
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty()) lines.removeFirst();
    return lines;
  }

  QTemporaryDir dir_;
};

TEST_F(RowsDefaultDatabaseTest, APortableCopyReadsTheRecordingBesideIt) {
  const QString folder = dir_.filePath("portable");
  const QString tool = copyTool(folder);
  record(folder);
  // A file in the user's folder is not the portable copy's: reading it would fail.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("data/movarix/录像")));
  ASSERT_TRUE(test::writeFile(dir_.filePath("data/movarix/录像/录像.edb"), "not this one"));

  const ToolRun r = run(tool, {});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(rowsOf(r).size(), 2);
  const ToolRun help = run(tool, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains(folder + "/录像/录像.edb")) << help.out.toStdString();
}

TEST_F(RowsDefaultDatabaseTest, AnInstalledToolReadsTheUsersRecording) {
  const QString tool = copyTool(dir_.filePath("usr/bin"));
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("usr/share/movarix")));
  ASSERT_TRUE(test::writeFile(dir_.filePath("usr/share/movarix/movarix-help.html"), "<p>help"));
  const QString expected = dir_.filePath("data/movarix/录像/录像.edb");

  const ToolRun help = run(tool, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains(expected)) << help.out.toStdString();

  // Before anything was recorded: a clear refusal naming the place, and nothing made there.
  const ToolRun none = run(tool, {});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(none.err.contains(expected)) << none.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data")));

  record(dir_.filePath("data/movarix"));
  const QStringList before = entriesOf(dir_.filePath("data/movarix/录像"));
  const ToolRun r = run(tool, {"--from", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  ASSERT_EQ(rowsOf(r).size(), 1);
  EXPECT_TRUE(rowsOf(r)[0].startsWith("2\t"));
  EXPECT_EQ(entriesOf(dir_.filePath("data/movarix/录像")), before);
  // Nothing beside the installed tool either.
  EXPECT_EQ(entriesOf(dir_.filePath("usr/bin")), QStringList{"movarix-rows"});
}

}  // namespace
}  // namespace movarix
