// Runs the built movarix-rows program on real databases.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "recording/jpeg_codec.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "runtime/imaging_session.h"

namespace movarix {
namespace {

using test::entriesOf;
using test::fileBytes;

// exitCode stays -1 when the program crashed or did not finish within the wait. In that case both
// output strings stay empty.
struct ToolRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// The tool is built beside the test programs' folder.
QString toolPath() {
  // The path goes up one level from the test program's own folder.
  return QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("movarix-rows");
}

// Waits up to 60000 ms for the tool. Both output streams are decoded as UTF-8, because the listed
// dates hold Chinese characters.
ToolRun runTool(const QStringList& args) {
  QProcess p;
  p.start(toolPath(), args);
  ToolRun r;
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return r;
  r.exitCode = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// SetUp builds one database with four rows. Row 1 is a first frame with a 337×265 JPEG, row 2 a
// quiet row of 12.345, row 3 an alarm row with a 64×48 JPEG and duration 13, and row 4 a quiet row
// of 14.
class RowsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the built tool every test stops here, and the message names the path that was looked
    // for.
    ASSERT_TRUE(QFileInfo(toolPath()).isExecutable()) << toolPath().toStdString();
    ASSERT_TRUE(dir_.isValid());
    QString recordDir;
    prepareRecordingStore(dir_.path(), recordDir, dbPath_, db_);
    // bmpToJpeg runs between imaging::start and imaging::shutdown.
    imaging::start();
    ASSERT_TRUE(bmpToJpeg(test::makeBmp(337, 265, 24, test::gradient), firstJpeg_));
    ASSERT_TRUE(bmpToJpeg(test::makeBmp(64, 48, 24, test::gradient), alarmJpeg_));
    imaging::shutdown();
    ASSERT_TRUE(db_.open(dbPath_));
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    ASSERT_TRUE(appendFirstFrameRow(db_, firstJpeg_, t));
    ASSERT_TRUE(appendQuietRow(db_, 12.345, t.addSecs(1)));
    ASSERT_TRUE(appendAlarmRow(db_, alarmJpeg_, 13, t.addSecs(2)));
    ASSERT_TRUE(appendQuietRow(db_, 14, t.addSecs(51)));
    // The file is closed so that each test meets the data only through the tool.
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
  // The tool prints a header and then one tab-separated line per row: record, indicator, date,
  // duration and picture size in bytes. Row 4 is 51 seconds after 14:07:09, that is 14:08:00, so
  // its date drops the zero seconds.
  const QStringList expected = {
      "record\tindicator\tdate\tduration\tpicture_bytes",
      QStringLiteral("1\t1\t2024年3月5日14时7分9秒\t\t%1").arg(firstJpeg_.size()),
      QStringLiteral("2\t\t2024年3月5日14时7分10秒\t12.345\t0"),
      QStringLiteral("3\t1\t2024年3月5日14时7分11秒\t13\t%1").arg(alarmJpeg_.size()),
      QStringLiteral("4\t\t2024年3月5日14时8分\t14\t0"),
  };
  EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), expected);
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  // Only read: the file and its folder are as they were.
  EXPECT_EQ(fileBytes(dbPath_), before);
  EXPECT_EQ(entriesOf(QFileInfo(dbPath_).path()), entries);
}

// --from 2 --to 3 lists rows 2 and 3, but only row 3 holds a picture. So only 3.jpg is written,
// named by its record number and byte-identical to the stored JPEG.
TEST_F(RowsToolTest, ExportsThePicturesOfTheChosenRows) {
  const QString out = dir_.filePath("pictures");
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

// With four rows, a start past the end, an end before record 1, or a start after the end each give
// exit 0 and only the header. A range of 0 to 99 covers all four rows.
TEST_F(RowsToolTest, RangesOutsideTheRowsPrintOnlyTheHeader) {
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
  // A missing path gives exit code 1 and must not make an empty database appear.
  ToolRun r = runTool({missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("no database file")) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(missing));

  const QString text = dir_.filePath("notes.txt");
  ASSERT_TRUE(test::writeFile(text, "just words\n"));
  const QString other = dir_.filePath("other.sqlite");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
    // This database is in WAL mode, so any -wal or -shm file the tool leaves behind would show up
    // in the folder entries checked below.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const QString otherFields = dir_.filePath("other.edb");
  ASSERT_TRUE(db_.create(otherFields, {test::textField("name", 10)}));

  // A text file, a SQLite file with another table and a table database with other fields are all
  // refused with exit 1. The error output names the path, and no file or folder entry changes.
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
  // A missing option value, a non-numeric or negative bound, an unknown option and two database
  // paths each give exit code 2 and a usage message.
  for (const QStringList& args : {QStringList{"--from"}, QStringList{"--from", "x", dbPath_},
                                  QStringList{"--to", "-1", dbPath_},
                                  QStringList{"--bogus", dbPath_}, QStringList{dbPath_, dbPath_}}) {
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains("usage"));
  }
}

}  // namespace
}  // namespace movarix
