// The table database and the recording store against real faults: a full disk, another
// program holding the write lock, the file deleted or moved while open, another SQLite client
// switching the journal mode, and databases of ours without the recording fields.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/sqlite_test_util.h"
#include "recording/table_database.h"
#include "support/killed_writer.h"

namespace movarix {
namespace {

using test::fileBytes;
using test::sqlOn;

const QDateTime kWhen(QDate(2024, 3, 5), QTime(10, 0, 0));

QByteArray pictureFor(int r) {
  QByteArray b(15000 + (r * 7919) % 8000, '\0');
  for (int i = 0; i < b.size(); ++i) b[i] = char((r * 31 + i) & 0xFF);
  return b;
}

class StoreFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("录像.edb");
    ASSERT_TRUE(db_.create(path_, recordingSchema()));
  }

  QTemporaryDir dir_;
  QString path_;
  TableDatabase db_;
};

// Every refused append leaves no record behind and the position where it was.
TEST_F(StoreFaultTest, ARefusedAppendWritesNothing) {
  ASSERT_TRUE(db_.open(path_));
  ASSERT_TRUE(appendQuietRow(db_, 1, kWhen));
  ASSERT_TRUE(appendQuietRow(db_, 2, kWhen));
  db_.goFirst();
  const struct {
    const char* what;
    std::vector<NamedValue> values;
  } cases[] = {
      {"unknown field", {{kIndicatorField, FieldValue::ofText("1")}, {"other", std::nullopt}}},
      {"field twice", {{kDateField, FieldValue::ofText("a")}, {kDateField, std::nullopt}}},
      {"bytes into a text field",
       {{kIndicatorField, FieldValue::ofText("1")}, {kDurationField, FieldValue::ofBytes("x")}}},
      {"text into a bytes field", {{kPictureField, FieldValue::ofText("x")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(db_.appendRecord(c.values));
    EXPECT_FALSE(db_.errorText().isEmpty());
    EXPECT_EQ(db_.failure(), TableDatabase::Failure::Other);
    EXPECT_EQ(db_.recordCount(), 2);
    EXPECT_EQ(db_.recordNumber(), 1);
  }
  // The next good row takes the next number, with no gap.
  ASSERT_TRUE(appendAlarmRow(db_, "jpeg", 3, kWhen));
  EXPECT_EQ(db_.recordNumber(), 3);
  EXPECT_EQ(db_.failure(), TableDatabase::Failure::None);
  db_.close();
  ASSERT_TRUE(db_.open(path_));
  EXPECT_EQ(db_.recordCount(), 3);
  db_.goTo(3);
  EXPECT_EQ(db_.readField(kPictureField).bytes, "jpeg");
  EXPECT_EQ(db_.readField(kDurationField).text, "3");
}

// A disk that fills up while recording (a file size limit stands in for it): rows fail with
// SQLite's own words, and every row in the file afterwards is whole.
TEST_F(StoreFaultTest, AFullDiskLeavesNoPartialRow) {
  // The writer runs in a process of its own, whose file size limit is the full disk; it
  // reports each row written and the text of each refusal.
  std::vector<test::WriterReport> reports;
  ASSERT_TRUE(test::runWriterToEnd(
      [this](const test::Reporter& report) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        TableDatabase db;
        if (!db.open(path_)) _exit(2);
        const rlimit limit{300 * 1024, 300 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        for (int failed = 0; failed < 20;) {
          const int next = db.recordCount() + 1;
          const bool alarm = next % 2 == 0;
          const bool ok = alarm ? appendAlarmRow(db, pictureFor(next), next * 0.1, kWhen)
                                : appendFirstFrameRow(db, pictureFor(next), kWhen);
          if (ok) {
            report(next);
          } else {
            ++failed;
            // Hold the error text and move on: a later row may fit again.
            report(0, db.errorText().toUtf8());
          }
        }
      },
      &reports));
  QByteArray refusals;
  for (const test::WriterReport& r : reports) refusals += r.text + '\n';
  EXPECT_TRUE(refusals.contains("database or disk is full") || refusals.contains("disk I/O error"))
      << refusals.toStdString();

  ASSERT_TRUE(db_.open(path_)) << db_.errorText().toStdString();
  ASSERT_GT(db_.recordCount(), 2);
  for (int r = 1; r <= db_.recordCount(); ++r) {
    SCOPED_TRACE(r);
    db_.goTo(r);
    EXPECT_EQ(db_.readField(kIndicatorField).text, kPictureRowMark);
    EXPECT_EQ(db_.readField(kPictureField).bytes, pictureFor(r));
    EXPECT_EQ(db_.readField(kDurationField).text, r % 2 == 0 ? numberText(r * 0.1) : QString());
  }
}

// Another program holding the write lock makes an append wait for the busy timeout and fail
// as Locked, which the caller retries; once the lock is gone the row goes in with the next
// number.
TEST_F(StoreFaultTest, ALockHeldElsewhereIsToldApartFromOtherFailures) {
  ASSERT_TRUE(db_.open(path_));
  ASSERT_TRUE(appendQuietRow(db_, 1, kWhen));
  test::ForeignLock other(path_);
  ASSERT_TRUE(other.held());

  QElapsedTimer waited;
  waited.start();
  EXPECT_FALSE(appendQuietRow(db_, 2, kWhen));
  const qint64 ms = waited.elapsed();
  EXPECT_GE(ms, 200);   // it waited for the lock
  EXPECT_LT(ms, 5000);  // and not for ever
  EXPECT_EQ(db_.failure(), TableDatabase::Failure::Locked);
  EXPECT_TRUE(db_.errorText().contains("locked")) << db_.errorText().toStdString();
  EXPECT_EQ(db_.recordCount(), 1);

  other.release();
  ASSERT_TRUE(appendQuietRow(db_, 2, kWhen)) << db_.errorText().toStdString();
  EXPECT_EQ(db_.recordNumber(), 2);
  EXPECT_EQ(db_.failure(), TableDatabase::Failure::None);
}

// The open file losing its name is noticed: deleted, renamed, its folder removed or renamed.
TEST(TableDatabaseFileInPlace, ADeletedOrMovedFileIsNoticed) {
  const struct {
    const char* what;
    std::function<bool(const QString& folder, const QString& path)> act;
  } cases[] = {
      {"file deleted", [](const QString&, const QString& p) { return QFile::remove(p); }},
      {"file renamed",
       [](const QString&, const QString& p) { return QFile::rename(p, p + ".old"); }},
      {"folder removed",
       [](const QString& f, const QString&) { return QDir(f).removeRecursively(); }},
      {"folder renamed",
       [](const QString& f, const QString&) { return QDir().rename(f, f + "-old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString folder = dir.filePath("录像");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + "/录像.edb";
    TableDatabase db;
    EXPECT_FALSE(db.fileInPlace());  // nothing current
    ASSERT_TRUE(db.create(path, recordingSchema()));
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(appendQuietRow(db, 1, kWhen));
    EXPECT_TRUE(db.fileInPlace()) << db.errorText().toStdString();
    ASSERT_TRUE(c.act(folder, path));
    EXPECT_FALSE(db.fileInPlace());
    EXPECT_TRUE(db.errorText().contains("deleted or moved")) << db.errorText().toStdString();
  }
}

// Another SQLite client switched the file to a rollback journal: every row is there, the
// writer switches it back to WAL and appends; a reader leaves it as it is.
TEST_F(StoreFaultTest, AFileSwitchedToARollbackJournalOpensAndGoesBackToWal) {
  ASSERT_TRUE(db_.open(path_));
  ASSERT_TRUE(appendFirstFrameRow(db_, "first", kWhen));
  ASSERT_TRUE(appendQuietRow(db_, 2, kWhen));
  db_.close();
  sqlOn(path_, "PRAGMA journal_mode=DELETE");
  ASSERT_EQ(fileBytes(path_).mid(18, 2), QByteArray("\x01\x01", 2));

  {
    const QByteArray before = fileBytes(path_);
    TableDatabase reader;
    ASSERT_TRUE(reader.openReadOnly(path_)) << reader.errorText().toStdString();
    EXPECT_EQ(reader.recordCount(), 2);
    EXPECT_EQ(reader.readField(kPictureField).bytes, "first");
    reader.close();
    EXPECT_EQ(fileBytes(path_), before);
  }

  ASSERT_TRUE(db_.open(path_)) << db_.errorText().toStdString();
  EXPECT_EQ(db_.recordCount(), 2);
  EXPECT_EQ(db_.readField(kPictureField).bytes, "first");
  ASSERT_TRUE(appendQuietRow(db_, 3, kWhen));
  EXPECT_EQ(fileBytes(path_).mid(18, 2), QByteArray("\x02\x02", 2));
  db_.close();
  ASSERT_TRUE(db_.open(path_));
  EXPECT_EQ(db_.recordCount(), 3);
}

// The same switch on a foreign file or a damaged one of ours does not make it acceptable.
TEST_F(StoreFaultTest, ForeignOrDamagedFilesInARollbackJournalAreStillRefused) {
  const QString foreign = dir_.filePath("foreign.edb");
  sqlOn(foreign, "CREATE TABLE records(id INTEGER PRIMARY KEY, f1); PRAGMA application_id=7;");
  const QString damaged = dir_.filePath("damaged.edb");
  ASSERT_TRUE(db_.create(damaged, recordingSchema()));
  sqlOn(damaged, "PRAGMA journal_mode=DELETE; DROP INDEX records_f1_values;");
  for (const QString& path : {foreign, damaged}) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray before = fileBytes(path);
    EXPECT_FALSE(db_.open(path));
    EXPECT_FALSE(db_.openReadOnly(path));
    EXPECT_FALSE(db_.hasCurrent());
    EXPECT_EQ(fileBytes(path), before);
  }
}

TEST_F(StoreFaultTest, RecordingFieldsAreCheckedBeforeRecording) {
  QString reason;
  EXPECT_FALSE(hasRecordingFields(db_, &reason));  // nothing current
  EXPECT_FALSE(reason.isEmpty());

  std::vector<FieldDef> withExtra = recordingSchema();
  withExtra.push_back(test::numberField("extra"));
  std::vector<FieldDef> pictureAsText = recordingSchema();
  pictureAsText[2].type = FieldType::Text;
  std::vector<FieldDef> noDuration = recordingSchema();
  noDuration.pop_back();
  const struct {
    const char* what;
    std::vector<FieldDef> fields;
    const char* reason;  // nullptr: a recording database
  } cases[] = {
      {"the recording schema", recordingSchema(), nullptr},
      {"the recording fields and another", withExtra, nullptr},
      {"the picture as text", pictureAsText, "内容"},
      {"no duration", noDuration, "时长"},
      {"other fields", {test::textField("name", 10)}, "指示"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir_.filePath(QStringLiteral("f%1.edb").arg(++n));
    ASSERT_TRUE(db_.create(path, c.fields));
    ASSERT_TRUE(db_.open(path));
    const QByteArray before = fileBytes(path);
    reason.clear();
    EXPECT_EQ(hasRecordingFields(db_, &reason), c.reason == nullptr);
    if (c.reason) {
      EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
      // A database without the fields takes no row, not even an empty one.
      EXPECT_FALSE(appendAlarmRow(db_, "jpeg", 1, kWhen));
      EXPECT_EQ(db_.recordCount(), 0);
    }
    db_.close();
    if (c.reason) {
      EXPECT_EQ(fileBytes(path), before);
    }
  }
}

}  // namespace
}  // namespace movarix
