// Runs the built movarix-rows program on real databases.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "picture/jpeg.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

using test::entriesOf;
using test::fileBytes;

using test::ToolRun;

// Both helpers come from the test support: the path of the built movarix-rows and a run of it.
QString toolPath() { return test::builtRowsTool(); }
ToolRun runTool(const QStringList& args) { return test::runRowsTool(args); }

// Runs a shell script in a mount namespace of its own, where it may mount file systems (as
// root, or as a user through a user namespace). The script exits 77 when it cannot mount.
ToolRun runMounting(const QString& script, const QStringList& args) {
  // unshare -rm maps the user to root in a new user namespace with its own mounts; -m needs real
  // root. A run is taken unless it exited -1, 77 (the script could not mount) or unshare itself
  // complained; the "sh" after the script becomes $0, so args are $1, $2 and on.
  for (const QStringList& unshare : {QStringList{"-rm"}, QStringList{"-m"}}) {
    const ToolRun r =
        test::runProgram("unshare", unshare + QStringList{"sh", "-c", script, "sh"} + args);
    if (r.exitCode != -1 && r.exitCode != 77 && !r.err.startsWith("unshare:")) return r;
  }
  // Neither way could mount: the caller sees 77 and skips.
  return {77, {}, {}};
}

// Every entry of a folder with its bytes (links as their targets), to show that nothing
// changed.
QMap<QString, QByteArray> snapshotOf(const QString& dir) {
  QMap<QString, QByteArray> files;
  for (const QString& name : entriesOf(dir)) {
    const QFileInfo info(dir + "/" + name);
    // A link is kept as its target text rather than read through, so a dangling link still
    // compares and a changed target shows.
    files[name] = info.isSymLink() ? info.symLinkTarget().toUtf8() : fileBytes(info.filePath());
  }
  return files;
}

class RowsToolTest : public ::testing::Test {
 protected:
  // Four rows: a first frame of 337 by 265, a quiet row, an alarm of 64 by 48 as row 3 and a quiet
  // row; two found objects go with row 3, and the file is closed so the tool opens it alone.
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(toolPath()).isExecutable()) << toolPath().toStdString();
    ASSERT_TRUE(dir_.isValid());
    dbPath_ = prepareRecordingStore(dir_.path(), db_);
    firstJpeg_ = test::recordedJpegOfBmp(test::makeBmp(337, 265, 24, test::gradient));
    alarmJpeg_ = test::recordedJpegOfBmp(test::makeBmp(64, 48, 24, test::gradient));
    ASSERT_FALSE(firstJpeg_.isEmpty());
    ASSERT_FALSE(alarmJpeg_.isEmpty());
    ASSERT_TRUE(db_.open(dbPath_));
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(appendFirstFrameRow(db_, firstJpeg_, t));
    ASSERT_TRUE(appendQuietRow(db_, 12.345, t.addSecs(1)));
    ASSERT_TRUE(appendAlarmRow(db_, alarmJpeg_, 13, t.addSecs(2)));
    // This row falls on 14:08:00, and its expected date text below has no seconds part.
    ASSERT_TRUE(appendQuietRow(db_, 14, t.addSecs(51)));
    // The person detector found two objects in the alarm's picture.
    ASSERT_TRUE(
        db_.addFound(3, {{3, "cat", 0.612, 40, 30, 10, 8}, {3, "person", 0.871, 2, 3, 20, 40}}));
    db_.close();
  }

  QTemporaryDir dir_;
  TableDatabase db_;
  QString dbPath_;
  QByteArray firstJpeg_;
  QByteArray alarmJpeg_;
};

TEST_F(RowsToolTest, ListsEveryRow) {
  const QByteArray before = fileBytes(dbPath_);
  const QStringList entries = entriesOf(QFileInfo(dbPath_).path());
  const ToolRun r = runTool({dbPath_});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The found column lists objects by falling score with two decimals, person before cat though
  // cat was added first; quiet rows show 0 picture bytes and the first frame an empty duration.
  const QStringList expected = {
      "record\tindicator\tdate\tduration\tpicture_bytes\tfound",
      QStringLiteral("1\t1\t2024年3月5日14时7分9秒\t\t%1\t").arg(firstJpeg_.size()),
      QStringLiteral("2\t\t2024年3月5日14时7分10秒\t12.345\t0\t"),
      QStringLiteral("3\t1\t2024年3月5日14时7分11秒\t13\t%1\tperson 0.87, cat 0.61")
          .arg(alarmJpeg_.size()),
      QStringLiteral("4\t\t2024年3月5日14时8分\t14\t0\t"),
  };
  EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), expected);
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  // Only read: the file and its folder are as they were.
  EXPECT_EQ(fileBytes(dbPath_), before);
  EXPECT_EQ(entriesOf(QFileInfo(dbPath_).path()), entries);
}

TEST_F(RowsToolTest, ExportsThePicturesOfTheChosenRows) {
  const QString out = dir_.filePath("pictures");
  // Only record 3 of rows 2 and 3 has a picture, so the folder gets one file named by its record
  // number, holding the stored bytes unchanged.
  const ToolRun r = runTool({"--export", out, "--from", "2", "--to", "3", dbPath_});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].startsWith("2\t"));
  EXPECT_TRUE(lines[2].startsWith("3\t"));
  EXPECT_EQ(entriesOf(out), QStringList{"3.jpg"});
  EXPECT_EQ(fileBytes(out + "/3.jpg"), alarmJpeg_);
  EXPECT_EQ(decodeJpeg(fileBytes(out + "/3.jpg")).size(), QSize(64, 48));
}

TEST_F(RowsToolTest, RangesOutsideTheRowsPrintOnlyTheHeader) {
  // With four rows, starting at 5, ending at 0, or starting after the end all print just the
  // header and exit 0; 0 to 99 takes in all four.
  for (const QStringList& range : {QStringList{"--from", "5"}, QStringList{"--to", "0"},
                                   QStringList{"--from", "3", "--to", "2"}}) {
    const ToolRun r = runTool(range + QStringList{dbPath_});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 1) << range.join(' ').toStdString();
  }
  const ToolRun r = runTool({"--from", "0", "--to", "99", dbPath_});
  EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 5);
}

TEST_F(RowsToolTest, RefusesMissingAndForeignFiles) {
  const QString missing = dir_.filePath("missing.edb");
  ToolRun r = runTool({missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("no database file")) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(missing));

  const QString text = dir_.filePath("notes.txt");
  ASSERT_TRUE(test::writeFile(text, "just words\n"));
  const QString other = dir_.filePath("other.sqlite");
  {
    // A SQLite file of its own in WAL mode; with the text file and a table database of other
    // fields, each must be refused by path, left byte for byte and add no entry to the folder.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const QString otherFields = dir_.filePath("other.edb");
  ASSERT_TRUE(db_.create(otherFields, {test::textField("name", 10)}));

  for (const QString& path : {text, other, otherFields}) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray before = fileBytes(path);
    const QStringList entries = entriesOf(dir_.path());
    r = runTool({path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(path)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(entriesOf(dir_.path()), entries);
  }
}

TEST_F(RowsToolTest, AWrongCommandLineIsRefused) {
  // Misused options exit 2 with the usage: a missing value, a non-number, a negative number, an
  // unknown option, two databases and an empty export folder.
  for (const QStringList& args :
       {QStringList{"--from"}, QStringList{"--from", "x", dbPath_},
        QStringList{"--to", "-1", dbPath_}, QStringList{"--bogus", dbPath_},
        QStringList{dbPath_, dbPath_}, QStringList{"--export", "", dbPath_}}) {
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains("usage"));
  }
}

TEST_F(RowsToolTest, HelpPrintsTheUsage) {
  const ToolRun r = runTool({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith("usage: movarix-rows")) << r.out.toStdString();
  EXPECT_TRUE(r.err.isEmpty());
}

// Links and files already in the export folder are neither followed nor replaced.
TEST_F(RowsToolTest, ExportLeavesLinksAndFilesInTheFolderAlone) {
  const QString out = dir_.filePath("pictures");
  ASSERT_TRUE(QDir().mkdir(out));
  const QString victim = dir_.filePath("victim");
  ASSERT_TRUE(test::writeFile(victim, "keep"));
  const QString planted = dir_.filePath("planted");  // a dangling link's target
  // 1.jpg links to an existing file and 3.jpg to a path that does not exist; writing through
  // either would change victim or create planted.
  ASSERT_TRUE(QFile::link(victim, out + "/1.jpg"));
  ASSERT_TRUE(QFile::link(planted, out + "/3.jpg"));
  const ToolRun r = runTool({"--export", out, dbPath_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("1.jpg") && r.err.contains("3.jpg")) << r.err.toStdString();
  EXPECT_EQ(fileBytes(victim), "keep");
  EXPECT_FALSE(QFileInfo::exists(planted));
  EXPECT_EQ(entriesOf(out), (QStringList{"1.jpg", "3.jpg"}));
  // The listing is still printed in full though both pictures were refused and the exit code is 1.
  EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 5);  // every row still listed

  // A regular file there is not replaced either; the other picture is written.
  QFile::remove(out + "/1.jpg");
  QFile::remove(out + "/3.jpg");
  ASSERT_TRUE(test::writeFile(out + "/3.jpg", "mine"));
  // With 3.jpg a regular file, 1.jpg is written and 3.jpg kept; the exit code stays 1 because one
  // picture failed.
  const ToolRun again = runTool({"--export", out, dbPath_});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(fileBytes(out + "/3.jpg"), "mine");
  EXPECT_EQ(fileBytes(out + "/1.jpg"), firstJpeg_);
}

// A full file system: no picture is left half written and the exit code says so.
TEST_F(RowsToolTest, ExportIntoAFullFileSystemFails) {
  // Mounts a 64 KiB tmpfs and fills it with zeros (head stops when space runs out); $1 is the
  // tool, $2 the database; the out folder's entries are printed before unmounting, and the tool's
  // exit code is passed on.
  const QString script = QStringLiteral(
      "m=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs \"$m\" || exit 77\n"
      "head -c 1000000 /dev/zero > \"$m/fill\" 2>/dev/null\n"
      "\"$1\" --export \"$m/out\" \"$2\"; code=$?\n"
      "echo \"entries: $(ls -A \"$m/out\" | tr '\\n' ' ')\"\n"
      "umount \"$m\"; rmdir \"$m\"; exit $code\n");
  const ToolRun r = runMounting(script, {toolPath(), dbPath_});
  if (r.exitCode == 77) GTEST_SKIP() << "no file system can be mounted here";
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  // An empty listing prints "entries: " with nothing after it, so no half-written picture was left
  // behind.
  EXPECT_TRUE(r.out.contains("entries: \n") || r.out.endsWith("entries: ")) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("1.jpg")) << r.err.toStdString();
}

// Damaged pages: the rows that cannot be read are reported with their numbers, the others
// are listed, and the exit code is 1.
TEST_F(RowsToolTest, ReadErrorsAreReportedWithTheRecordNumber) {
  const QString path = dir_.filePath("damaged.edb");
  ASSERT_TRUE(db_.create(path, recordingSchema()));
  ASSERT_TRUE(db_.open(path));
  const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
  // Sixty alarm rows of 20000 bytes each give enough pages that overwriting three 4096-byte blocks
  // in the middle of the file hits some rows and leaves rows before and after.
  const int rows = 60;
  for (int i = 1; i <= rows; ++i) {
    ASSERT_TRUE(appendAlarmRow(db_, QByteArray(20000, char('a' + i % 20)), i, t));
  }
  db_.close();
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(f.size() / 2));
    ASSERT_EQ(f.write(QByteArray(3 * 4096, char(0x5A))), 3 * 4096);
  }
  const ToolRun r = runTool({path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains(QRegularExpression("record \\d+: cannot read")))
      << r.err.toStdString();
  const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  EXPECT_GT(lines.size(), rows / 2);  // the rows before and after the damage
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("%1\t").arg(rows)))
      << lines.last().toStdString();
  // No damaged row is listed as if it were empty.
  for (const QString& line : lines.mid(1)) {
    // Each listed row must show its 20000 picture bytes and an empty found column; a damaged row
    // printed with 0 bytes would fail here.
    EXPECT_TRUE(line.endsWith("\t20000\t")) << line.toStdString();
  }
}

// Rows left in the WAL by a writer that was killed.
void appendAndDie(const QString& path, int rows) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child appends rows and leaves with _exit, which runs no destructors, so the database is
  // never closed; exit codes 2 and 3 mark a failed open or append, and the parent requires 0.
  if (pid == 0) {
    TableDatabase db;
    if (!db.open(path)) _exit(2);
    for (int i = 0; i < rows; ++i) {
      if (!appendQuietRow(db, 100 + i, QDateTime(QDate(2024, 3, 6), QTime(1, 0, 0)))) _exit(3);
    }
    _exit(0);  // no close: the WAL and the -shm stay as a crash leaves them
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RowsToolTest, ReadsAWalLeftByACrashWithoutChangingAByte) {
  appendAndDie(dbPath_, 3);
  const QString folder = QFileInfo(dbPath_).path();
  ASSERT_TRUE(QFileInfo(dbPath_ + "-wal").size() > 0);
  const auto before = snapshotOf(folder);
  const ToolRun r = runTool({dbPath_});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  // Header, four rows and the three rows in the WAL make 8 lines; the last is record 7 with
  // duration 102 (100 + 2) at 1:00, whose date text has no minutes or seconds.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[7], QStringLiteral("7\t\t2024年3月6日1时\t102\t0\t"));
  // The snapshot covers the -wal and -shm files too, so the tool read the WAL without
  // checkpointing, truncating or removing it.
  EXPECT_EQ(snapshotOf(folder), before);
}

// A read-only file system, with and without a WAL left by a crash.
TEST_F(RowsToolTest, ReadsADatabaseOnAReadOnlyFileSystem) {
  const QString folder = QFileInfo(dbPath_).path();
  // Bind-mounts the folder on itself and remounts it read-only; if a file can still be made there
  // the script exits 78, which fails the exit-code check; $1 is the tool, $2 the folder, $3 the
  // database.
  const QString script = QStringLiteral(
      "mount --bind \"$2\" \"$2\" && mount -o remount,bind,ro \"$2\" || exit 77\n"
      "touch \"$2/probe\" 2>/dev/null && exit 78\n"
      "exec \"$1\" \"$3\"\n");
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "a WAL left by a crash" : "no WAL");
    // The second pass runs after two rows were left in the WAL, so 7 lines are expected instead of
    // 5, all read from a folder where nothing can be written.
    if (crashed) appendAndDie(dbPath_, 2);
    const auto before = snapshotOf(folder);
    const ToolRun r = runMounting(script, {toolPath(), folder, dbPath_});
    if (r.exitCode == 77) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), crashed ? 7 : 5) << r.out.toStdString();
    EXPECT_EQ(snapshotOf(folder), before);
  }
}

}  // namespace
}  // namespace movarix
