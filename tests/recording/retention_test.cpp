// Deleting the oldest rows from the front: the table database renumbers what is left from 1,
// never gives an id twice and agrees with itself across opens; the recording control deletes
// by age and by size in small batches while recording, and never while the player is open.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "recording/recording_control.h"
#include "recording/recording_store.h"
#include "recording_test_util.h"
#include "sqlite_test_util.h"
#include "support/fakes.h"

namespace movarix {
namespace {

const QString kName = QStringLiteral("名");
const QString kMark = QStringLiteral("标");
const QString kData = QStringLiteral("数据");

// The largest id ever given in the file, read beside the table database: the largest id
// kept, or the one noted when every row was deleted, whichever is larger.
qint64 largestIdEver(const QString& path) {
  sqlite3* db = nullptr;
  qint64 seq = -1;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT max(coalesce((SELECT max(id) FROM records), 0),"
                       " coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name='records'), 0))",
                       -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) seq = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return seq;
}

class DeleteOldestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("rows.edb"));
    ASSERT_TRUE(db.create(path, {test::textField(kName, 20), test::textField(kMark, 5, true),
                                 test::bytesField(kData)}));
    ASSERT_TRUE(db.open(path));
  }

  // Row "rK" carries mark "x" when K is a multiple of 4 and K bytes of data.
  void appendRows(int from, int to) {
    for (int k = from; k <= to; ++k) {
      std::vector<NamedValue> row = {{kName, FieldValue::ofText(QStringLiteral("r%1").arg(k))},
                                     {kData, FieldValue::ofBytes(QByteArray(k, 'd'))}};
      if (k % 4 == 0) row.push_back({kMark, FieldValue::ofText(QStringLiteral("x"))});
      ASSERT_TRUE(db.appendRecord(row)) << k;
    }
  }

  // The names of records 1..count, read record by record.
  QStringList names() {
    QStringList out;
    for (int n = 1; n <= db.recordCount(); ++n) {
      db.goTo(n);
      out << db.readField(kName).text;
    }
    return out;
  }

  static QStringList namesFrom(int from, int to) {
    QStringList out;
    for (int k = from; k <= to; ++k) out << QStringLiteral("r%1").arg(k);
    return out;
  }

  QTemporaryDir dir;
  QString path;
  TableDatabase db;
};

TEST_F(DeleteOldestTest, KeepsNumberingFromOneAcrossReadsSeeksScansAndOpens) {
  appendRows(1, 10);
  db.goTo(5);
  ASSERT_TRUE(db.deleteOldest(3));
  EXPECT_EQ(db.recordCount(), 7);
  EXPECT_EQ(db.recordNumber(), 2);  // still on r5
  EXPECT_EQ(db.readField(kName).text, QStringLiteral("r5"));
  EXPECT_EQ(names(), namesFrom(4, 10));
  EXPECT_EQ(db.readField(kData).bytes, QByteArray(10, 'd'));  // record 7 is r10

  // Seeks report record numbers: "x" is on r4 (record 1) and r8 (record 5); an empty mark on
  // r5 (record 2) and after r8 on r9 (record 6).
  db.goFirst();
  ASSERT_TRUE(db.seekTextFrom(kMark, QStringLiteral("x")));
  EXPECT_EQ(db.recordNumber(), 1);
  ASSERT_TRUE(db.skip());
  ASSERT_TRUE(db.seekTextFrom(kMark, QStringLiteral("x")));
  EXPECT_EQ(db.recordNumber(), 5);
  db.goFirst();
  ASSERT_TRUE(db.seekTextFrom(kMark, QString()));
  EXPECT_EQ(db.recordNumber(), 2);
  db.goTo(5);
  ASSERT_TRUE(db.seekTextFrom(kMark, QString()));
  EXPECT_EQ(db.recordNumber(), 6);

  // A write lands on the record the position names.
  db.goTo(3);
  ASSERT_TRUE(db.writeField(kName, FieldValue::ofText(QStringLiteral("six"))));

  // The scan hands out the same numbers and clamps to them.
  std::vector<int> numbers;
  QStringList scanned;
  ASSERT_TRUE(db.scanFields(2, 100, {kName}, {kMark}, [&](const TableDatabase::ScanRow& row) {
    numbers.push_back(row.number);
    scanned << QString::fromUtf8(row.texts[0]);
    return true;
  }));
  EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(scanned, (QStringList{"r5", "six", "r7", "r8", "r9", "r10"}));

  // Sizes come by record number too: record K - 3 holds rK with K bytes of data.
  std::vector<std::int64_t> sizes;
  ASSERT_TRUE(db.byteFieldSizes(4, 5, &sizes));
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{7, 8}));
  ASSERT_TRUE(db.byteFieldSizes(7, 50, &sizes));
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{10}));

  // A new row follows as record 8, and another open numbers the rows the same way.
  appendRows(11, 11);
  EXPECT_EQ(db.recordNumber(), 8);
  EXPECT_EQ(db.recordCount(), 8);
  db.close();
  ASSERT_TRUE(db.openReadOnly(path));
  EXPECT_EQ(db.recordCount(), 8);
  EXPECT_EQ(names(), (QStringList{"r4", "r5", "six", "r7", "r8", "r9", "r10", "r11"}));
  db.close();
  ASSERT_TRUE(db.open(path));
  EXPECT_EQ(db.recordCount(), 8);
  db.goFirst();
  EXPECT_EQ(db.readField(kName).text, QStringLiteral("r4"));
}

// In a file made now and in one made by an earlier version, whose records table had SQLite
// note every id (AUTOINCREMENT).
TEST_F(DeleteOldestTest, IdsAreNeverGivenTwiceEvenWhenEverythingWent) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a file made by an earlier version" : "a file made now");
    db.close();
    path = dir.filePath(earlier ? "earlier.edb" : "now.edb");
    ASSERT_TRUE(db.create(path, {test::textField(kName, 20), test::textField(kMark, 5, true),
                                 test::bytesField(kData)}));
    if (earlier) {
      test::sqlOn(path,
                  "DROP TABLE records;"
                  " CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, f1, f2, f3);"
                  " CREATE INDEX records_f2_values ON records(f2) WHERE f2 IS NOT NULL;");
    }
    ASSERT_TRUE(db.open(path));
    appendRows(1, 5);
    EXPECT_TRUE(db.deleteOldest(0));
    EXPECT_TRUE(db.deleteOldest(-3));
    EXPECT_EQ(db.recordCount(), 5);
    ASSERT_TRUE(db.deleteOldest(50));  // more than there are: all of them
    EXPECT_EQ(db.recordCount(), 0);
    EXPECT_TRUE(db.isAfterLast());
    db.close();
    EXPECT_EQ(largestIdEver(path), 5);

    // An empty database opened again starts at record 1 with a fresh id.
    ASSERT_TRUE(db.open(path));
    EXPECT_EQ(db.recordCount(), 0);
    appendRows(6, 7);
    EXPECT_EQ(db.recordCount(), 2);
    EXPECT_EQ(names(), namesFrom(6, 7));
    ASSERT_TRUE(db.deleteOldest(1));
    EXPECT_EQ(names(), namesFrom(7, 7));
    db.close();
    EXPECT_EQ(largestIdEver(path), 7);

    // Emptied again and written on without closing, by both kinds of append.
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.deleteOldest(1));
    ASSERT_TRUE(db.addRecord());
    EXPECT_EQ(db.recordNumber(), 1);
    appendRows(9, 9);
    EXPECT_EQ(db.recordCount(), 2);
    db.close();
    EXPECT_EQ(largestIdEver(path), 9);
  }
}

TEST_F(DeleteOldestTest, RefusedWithoutAWritableDatabase) {
  appendRows(1, 3);
  db.close();
  EXPECT_FALSE(db.deleteOldest(1));
  EXPECT_EQ(db.errorText(), QString::fromUtf8(TableDatabase::kNoCurrentDatabase));
  EXPECT_EQ(db.usedBytes(), -1);
  ASSERT_TRUE(db.openReadOnly(path));
  EXPECT_FALSE(db.deleteOldest(1));
  EXPECT_EQ(db.recordCount(), 3);
  db.close();
  ASSERT_TRUE(db.open(path));
  EXPECT_EQ(db.recordCount(), 3);
}

TEST_F(DeleteOldestTest, FreedPagesTakeTheNextRows) {
  // 200 rows of 20 KB, then the oldest 100 go and 100 new ones come: the file does not grow.
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(db.appendRecord({{kData, FieldValue::ofBytes(QByteArray(20000, 'p'))}}));
  }
  const std::int64_t used = db.usedBytes();
  EXPECT_GT(used, 200 * 20000);
  ASSERT_TRUE(db.deleteOldest(100));
  EXPECT_LT(db.usedBytes(), used * 6 / 10);
  for (int k = 0; k < 100; ++k) {
    ASSERT_TRUE(db.appendRecord({{kData, FieldValue::ofBytes(QByteArray(20000, 'q'))}}));
  }
  EXPECT_LE(db.usedBytes(), used + 8192);
  db.close();
  const qint64 fileSize = QFileInfo(path).size();
  EXPECT_LE(fileSize, used + 64 * 1024);
}

TEST(DateTimeTextTest, ReadsBackWhatItWrites) {
  const QDateTime times[] = {
      QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
      QDateTime(QDate(2024, 3, 5), QTime(14, 0)),    QDateTime(QDate(2024, 12, 31), QTime(0, 0)),
      QDateTime(QDate(1999, 1, 1), QTime(0, 0, 1)),  QDateTime(QDate(2024, 3, 5), QTime(0, 5))};
  for (const QDateTime& t : times) {
    const QByteArray text = dateTimeText(t).toUtf8();
    EXPECT_EQ(parseDateTimeText(text), t) << text.constData();
  }
  const char* bad[] = {"",
                       "2024年",
                       "2024年3月",
                       "2024年3月5",
                       "2024年3月5日x",
                       "2024年13月5日",
                       "2024年2月30日",
                       "2024年3月5日25时",
                       "2024年3月5日14时7分9秒1",
                       "-2024年3月5日",
                       "2024-03-05 14:07:09",
                       "2024年3月5日14时7分9秒8年"};
  for (const char* text : bad) EXPECT_EQ(parseDateTimeText(text), std::nullopt) << text;
}

class RetentionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("录像.edb"));
    ASSERT_TRUE(db.create(path, recordingSchema()));
    control.setDatabasePath(path);
  }

  // Rows dated at these times, written before the recording starts; the duration is the
  // row's place in the list.
  void writeDated(const std::vector<QDateTime>& dates) {
    ASSERT_TRUE(db.open(path));
    for (size_t i = 0; i < dates.size(); ++i) {
      ASSERT_TRUE(db.appendRecord(quietRow(double(i + 1), dates[i])));
    }
    db.close();
  }

  QString durationOf(int record) {
    db.goTo(record);
    return db.readField(kDurationField).text;
  }

  QTemporaryDir dir;
  QString path;
  TableDatabase db;
  test::FakeClock clock;
  JpegEncoder jpeg;
  RecordingControl control{db, clock, jpeg};
  const QString start = QString::fromUtf8(RecordingControl::kStartCaption);
};

TEST_F(RetentionControlTest, KeepDaysDeletesTheRowsOlderThanTheDaysAndNothingElse) {
  const QDateTime now(QDate(2026, 6, 15), QTime(12, 0, 0));
  writeDated({now.addDays(-30), now.addDays(-8), now.addDays(-7).addSecs(-1), now.addDays(-7),
              now.addDays(-1), now});
  control.setRetention(7, 0);
  ASSERT_FALSE(control.click(start, QStringLiteral("0")).hasMessage());

  // Not while the player is open: it waits until the player closes.
  control.setPlayerOpen(true);
  EXPECT_EQ(control.retain(now), 0);
  EXPECT_EQ(db.recordCount(), 6);
  control.setPlayerOpen(false);

  EXPECT_EQ(control.retain(now), 3);
  EXPECT_EQ(db.recordCount(), 3);
  EXPECT_EQ(durationOf(1), QStringLiteral("4"));  // exactly seven days old stays
  EXPECT_EQ(control.retain(now), 0);
  // Six days and a second later the next two go.
  EXPECT_EQ(control.retain(now.addDays(6).addSecs(1)), 2);
  EXPECT_EQ(durationOf(1), QStringLiteral("6"));

  // Not recording: nothing happens.
  control.stop();
  EXPECT_EQ(control.retain(now.addDays(30)), 0);
}

TEST_F(RetentionControlTest, UndatedRowsGoOnlyBetweenOlderOnes) {
  const QDateTime now(QDate(2026, 6, 15), QTime(12, 0, 0));
  writeDated({now.addDays(-9), now.addDays(-9), now.addDays(-8), now});
  // Rows 2 and 4 lose their dates (another program's rows, say).
  ASSERT_TRUE(db.open(path));
  for (int n : {2, 4}) {
    db.goTo(n);
    ASSERT_TRUE(db.writeField(kDateField, std::nullopt));
  }
  db.close();
  control.setRetention(7, 0);
  control.click(start, QStringLiteral("0"));
  EXPECT_EQ(control.retain(now), 3);               // the undated row 2 lies between older rows
  EXPECT_EQ(control.retain(now.addDays(100)), 0);  // the undated row 4 leads now: kept
  EXPECT_EQ(db.recordCount(), 1);
}

TEST_F(RetentionControlTest, OneBatchARoundAndRetentionRunsFromTheTimer) {
  const QDateTime old(QDate(2020, 1, 1), QTime(1, 2, 3));
  writeDated(std::vector<QDateTime>(size_t(RecordingControl::kRetentionBatchRows) * 2 + 7, old));
  control.setRetention(1, 0);
  control.click(start, QStringLiteral("0"));
  control.setPlayerOpen(true);
  clock.advance(1000);
  control.timerTick();
  EXPECT_EQ(db.recordCount(), RecordingControl::kRetentionBatchRows * 2 + 7);
  control.setPlayerOpen(false);
  for (int left : {RecordingControl::kRetentionBatchRows + 7, 7, 0}) {
    clock.advance(1000);
    control.timerTick();
    EXPECT_EQ(db.recordCount(), left);
  }
  // A new row after everything went is record 1.
  control.recordQuietTick();
  EXPECT_EQ(db.recordCount(), 1);
  EXPECT_EQ(db.recordNumber(), 1);
}

TEST_F(RetentionControlTest, ABatchOfPicturesStopsAtTheBatchBytes) {
  const QDateTime old(QDate(2020, 1, 1), QTime(1, 2, 3));
  ASSERT_TRUE(db.open(path));
  const QByteArray picture(20000, 'j');
  for (int i = 1; i <= 40; ++i) ASSERT_TRUE(db.appendRecord(alarmRow(picture, i, old)));
  db.close();
  control.setRetention(1, 0);
  control.click(start, QStringLiteral("0"));
  const int deleted = control.retain(QDateTime::currentDateTime());
  EXPECT_EQ(db.recordCount(), 40 - deleted);
  // Each row counts as its picture and fifty bytes of texts.
  const std::int64_t rowBytes = 20000 + 50;
  EXPECT_LE(deleted * rowBytes, RecordingControl::kRetentionBatchBytes);
  EXPECT_GT((deleted + 1) * rowBytes, RecordingControl::kRetentionBatchBytes);
  EXPECT_EQ(durationOf(1), QString::number(deleted + 1));
}

TEST_F(RetentionControlTest, SizeLimitDeletesTheOldestUntilUnderIt) {
  ASSERT_TRUE(db.open(path));
  const QByteArray picture(20000, 'j');
  for (int i = 1; i <= 60; ++i) {
    ASSERT_TRUE(db.appendRecord(alarmRow(picture, i, QDateTime::currentDateTime())));
  }
  db.close();
  control.setRetention(0, 500 * 1000);
  control.click(start, QStringLiteral("0"));
  ASSERT_GT(db.usedBytes(), 60 * 20000);
  int rounds = 0;
  while (control.retain(QDateTime::currentDateTime()) > 0) ++rounds;
  EXPECT_GE(rounds, 1);
  EXPECT_LE(db.usedBytes(), 500 * 1000);
  // Only as many as needed went: one more row would be over the limit.
  EXPECT_GT(db.usedBytes() + 20000, 500 * 1000 - 20000);
  EXPECT_EQ(durationOf(db.recordCount()), QStringLiteral("60"));
  EXPECT_EQ(durationOf(1), QString::number(60 - db.recordCount() + 1));
}

}  // namespace
}  // namespace movarix
