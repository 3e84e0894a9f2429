/*
 * Tests the recording store: how dates and numbers become the texts stored in rows, where the 录像
 * folder and its database file sit beside a run folder, and the four-field schema. It also tests
 * how prepareRecordingStore creates or leaves alone that folder and file, and how the append
 * helpers write rows. The fixture gives each test a fresh temporary run folder and a TableDatabase
 * with no current database, so every test calls prepareRecordingStore and opens the file itself.
 * The last tests check failure on a blocked or read-only run folder: nothing is created and
 * appends return false.
 */
#include "recording/recording_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "recording/recording_test_util.h"

namespace movarix {
namespace {

// Fixes the date at 2024-03-05 so that only the time varies between cases.
QDateTime at(int h, int m, int s) { return QDateTime(QDate(2024, 3, 5), QTime(h, m, s)); }

TEST(DateTimeText, DropsTrailingZeroParts) {
  struct Case {
    QDateTime when;
    const char* text;
  };
  // Seconds, then minutes, then the hour are dropped only while they are zero from the end, so
  // midnight gives the bare date. A zero that has a later non-zero part is kept, as in 9时0分5秒 or
  // 0时0分7秒.
  const Case cases[] = {
      {at(14, 7, 9), "2024年3月5日14时7分9秒"},
      {at(14, 7, 0), "2024年3月5日14时7分"},
      {at(14, 0, 0), "2024年3月5日14时"},
      {at(0, 0, 0), "2024年3月5日"},
      {at(0, 0, 7), "2024年3月5日0时0分7秒"},
      {at(0, 30, 0), "2024年3月5日0时30分"},
      {at(9, 0, 5), "2024年3月5日9时0分5秒"},
      {at(23, 59, 59), "2024年3月5日23时59分59秒"},
      {QDateTime(QDate(2025, 12, 31), QTime(12, 0, 0)), "2025年12月31日12时"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dateTimeText(c.when), QString::fromUtf8(c.text)) << c.text;
  }
}

TEST(NumberText, PrintsAtMostThirteenSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The expected texts follow C's %.13g: 1/3 keeps thirteen 3s, and 12345678901234 has fourteen
  // digits so it turns exponential. 0.00001 turns exponential because its exponent is below -4,
  // while 0.0001 does not.
  const Case cases[] = {
      {12.345, "12.345"},
      {3, "3"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0, "0"},
      {100, "100"},
      {1.0 / 3, "0.3333333333333"},
      {2.0 / 3, "0.6666666666667"},
      {1234567890123.0, "1234567890123"},
      {12345678901234.0, "1.234567890123e+13"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {86400.1, "86400.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), QString::fromLatin1(c.text));
}

TEST(RecordingPaths, AreBesideTheProgram) {
  // The folder path always ends in a separator and the database file sits inside it.
  EXPECT_EQ(recordDirFor("/opt/movarix"), QStringLiteral("/opt/movarix/录像/"));
  EXPECT_EQ(dbPathFor("/opt/movarix"), QStringLiteral("/opt/movarix/录像/录像.edb"));
  // A program in a root folder: the run folder has no trailing separator.
  EXPECT_EQ(recordDirFor("/"), QStringLiteral("/录像/"));
  // With or without a trailing slash on the drive, exactly one separator comes before the folder
  // name.
  EXPECT_EQ(dbPathFor("C:/"), QStringLiteral("C:/录像/录像.edb"));
  EXPECT_EQ(dbPathFor("C:"), QStringLiteral("C:/录像/录像.edb"));
}

TEST(RecordingSchema, FieldsInOrder) {
  const std::vector<FieldDef> s = recordingSchema();
  ASSERT_EQ(s.size(), 4u);
  // Field order matters: the store tests read and write these fields by name, and the sizes are
  // compared one by one.
  const struct {
    const char* name;
    FieldType type;
    int maxLength;
  } expected[] = {{"指示", FieldType::Text, 20},
                  {"日期", FieldType::Text, 100},
                  {"内容", FieldType::Bytes, 20},
                  {"时长", FieldType::Text, 20}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].name, QString::fromUtf8(expected[i].name));
    EXPECT_EQ(s[i].type, expected[i].type);
    EXPECT_EQ(s[i].maxLength, expected[i].maxLength);
  }
}

// QTemporaryDir removes the run folder and everything in it when each test ends, so no test sees
// another's files.
class RecordingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QTemporaryDir dir_;
  TableDatabase db_;
  QString recordDir_;
  QString dbPath_;
};

TEST_F(RecordingStoreTest, PrepareMakesTheFolderAndAnEmptyDatabase) {
  dbPath_ = prepareRecordingStore(dir_.path(), db_);
  recordDir_ = recordDirFor(dir_.path());
  EXPECT_EQ(recordDir_, dir_.path() + QStringLiteral("/录像/"));
  EXPECT_EQ(dbPath_, dir_.path() + QStringLiteral("/录像/录像.edb"));
  EXPECT_TRUE(QFileInfo(recordDir_).isDir());
  // prepareRecordingStore only creates the file; db_ still has no current database, so the caller
  // must open dbPath_ before any append.
  EXPECT_FALSE(db_.hasCurrent());  // created, not opened

  ASSERT_TRUE(db_.open(dbPath_));
  EXPECT_EQ(db_.recordCount(), 0);
  const std::vector<FieldDef> fields = db_.fields();
  const std::vector<FieldDef> schema = recordingSchema();
  ASSERT_EQ(fields.size(), schema.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, schema[i].name);
    EXPECT_EQ(fields[i].type, schema[i].type);
    EXPECT_EQ(fields[i].maxLength, schema[i].maxLength);
  }
}

// A second prepare on an existing store must return the same path and leave the file bytes and the
// folder entries as they were. The entries comparison also catches journals or temporary files.
TEST_F(RecordingStoreTest, PreparingAgainChangesNothing) {
  dbPath_ = prepareRecordingStore(dir_.path(), db_);
  recordDir_ = recordDirFor(dir_.path());
  ASSERT_TRUE(db_.open(dbPath_));
  ASSERT_TRUE(appendQuietRow(db_, 1.5, at(1, 2, 3)));
  db_.close();
  const QByteArray before = test::fileBytes(dbPath_);
  const QStringList entries = test::entriesOf(recordDir_);

  EXPECT_EQ(prepareRecordingStore(dir_.path(), db_), dbPath_);
  EXPECT_EQ(test::fileBytes(dbPath_), before);
  EXPECT_EQ(test::entriesOf(recordDir_), entries);
}

TEST_F(RecordingStoreTest, AFileAlreadyThereIsLeftAsItIs) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("录像")));
  const QString path = dbPathFor(dir_.path());
  // One of our databases with other fields, and a file that is no database at all.
  for (const bool database : {true, false}) {
    QFile::remove(path);
    if (database) {
      ASSERT_TRUE(db_.create(path, {test::textField("other", 3)}));
    } else {
      ASSERT_TRUE(test::writeFile(path, "not a database\n"));
    }
    const QByteArray before = test::fileBytes(path);
    dbPath_ = prepareRecordingStore(dir_.path(), db_);
    recordDir_ = recordDirFor(dir_.path());
    EXPECT_EQ(test::fileBytes(path), before);
    EXPECT_EQ(test::entriesOf(recordDir_), QStringList{QStringLiteral("录像.edb")});
  }
}

// The three append helpers fill the fields differently. The first-frame row has indicator "1" and
// no duration. The quiet row has an empty indicator, no picture and numberText of its length. The
// alarm row has indicator "1", a picture and its duration.
TEST_F(RecordingStoreTest, RowsReadBackAsWritten) {
  dbPath_ = prepareRecordingStore(dir_.path(), db_);
  recordDir_ = recordDirFor(dir_.path());
  ASSERT_TRUE(db_.open(dbPath_));
  const QByteArray jpeg1("\xff\xd8 first \xff\xd9", 11);
  // 20000 bytes is far beyond the content field's maxLength of 20, and the bytes still read back
  // whole.
  const QByteArray jpeg2(20000, '\x5a');
  ASSERT_TRUE(appendFirstFrameRow(db_, jpeg1, at(14, 7, 9)));
  ASSERT_TRUE(appendQuietRow(db_, 12.345, at(14, 7, 10)));
  ASSERT_TRUE(appendAlarmRow(db_, jpeg2, 13, at(0, 0, 0)));
  EXPECT_EQ(db_.recordCount(), 3);
  // After an append the position is on the new row, here record 3.
  EXPECT_EQ(db_.recordNumber(), 3);
  db_.close();

  ASSERT_TRUE(db_.open(dbPath_));
  struct Row {
    const char* indicator;
    const char* date;
    QByteArray content;
    const char* duration;
  };
  const Row rows[] = {
      {"1", "2024年3月5日14时7分9秒", jpeg1, ""},
      {"", "2024年3月5日14时7分10秒", QByteArray(), "12.345"},
      {"1", "2024年3月5日", jpeg2, "13"},
  };
  // A fresh open starts on record 1, and each skip moves to the next record. After the third skip
  // the position is past the end.
  for (const Row& r : rows) {
    SCOPED_TRACE(db_.recordNumber());
    EXPECT_EQ(db_.readField("指示").text, QString::fromUtf8(r.indicator));
    EXPECT_EQ(db_.readField("日期").text, QString::fromUtf8(r.date));
    const FieldValue content = db_.readField("内容");
    EXPECT_EQ(content.type, FieldType::Bytes);
    EXPECT_EQ(content.bytes, r.content);
    EXPECT_EQ(db_.readField("时长").text, QString::fromUtf8(r.duration));
    db_.skip();
  }
  EXPECT_TRUE(db_.isAfterLast());
}

// Writing 25 ASCII characters into a field of maxLength 20 keeps the first 20.
TEST_F(RecordingStoreTest, IndicatorIsCutToTwentyBytes) {
  dbPath_ = prepareRecordingStore(dir_.path(), db_);
  recordDir_ = recordDirFor(dir_.path());
  ASSERT_TRUE(db_.open(dbPath_));
  ASSERT_TRUE(db_.addRecord());
  const QString text25 = "1234567890123456789012345";
  ASSERT_TRUE(db_.writeField("指示", FieldValue::ofText(text25)));
  EXPECT_EQ(db_.readField("指示").text, text25.left(20));
}

// db_ was never opened here, so each helper must return false rather than write anything.
TEST_F(RecordingStoreTest, WithoutACurrentDatabaseRowsAreRefused) {
  EXPECT_FALSE(appendQuietRow(db_, 1, at(1, 1, 1)));
  EXPECT_FALSE(appendAlarmRow(db_, "x", 1, at(1, 1, 1)));
  EXPECT_FALSE(appendFirstFrameRow(db_, "x", at(1, 1, 1)));
}

// The returned path is still the computed one, but no folder or file appears, opening fails and
// appends are refused. The run folder file keeps its single byte.
TEST_F(RecordingStoreTest, AFolderThatCannotBeMadeFailsQuietly) {
  // A run folder that is a regular file: nothing beneath it can exist, not even for root.
  const QString runDir = dir_.filePath("program");
  ASSERT_TRUE(test::writeFile(runDir, "x"));
  dbPath_ = prepareRecordingStore(runDir, db_);
  recordDir_ = recordDirFor(runDir);
  EXPECT_EQ(dbPath_, dbPathFor(runDir));
  EXPECT_FALSE(QFileInfo::exists(recordDir_));
  EXPECT_FALSE(db_.open(dbPath_));
  EXPECT_EQ(db_.recordCount(), 0);
  EXPECT_FALSE(appendQuietRow(db_, 1, at(1, 1, 1)));
  EXPECT_EQ(test::fileBytes(runDir), "x");
  EXPECT_EQ(test::entriesOf(dir_.path()), QStringList{"program"});
}

TEST_F(RecordingStoreTest, AReadOnlyFolderFailsQuietly) {
  // The permission bits do not stop root, so the test would not show a failure there.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const QString runDir = dir_.filePath("ro");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("ro"));
  QFile::setPermissions(runDir, QFile::ReadOwner | QFile::ExeOwner);
  dbPath_ = prepareRecordingStore(runDir, db_);
  recordDir_ = recordDirFor(runDir);
  EXPECT_FALSE(QFileInfo::exists(recordDir_));
  EXPECT_FALSE(db_.open(dbPath_));
  // Owner write permission is given back before the test ends.
  QFile::setPermissions(runDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
}  // namespace movarix
