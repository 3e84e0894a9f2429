// The table database against files it did not write, damaged files and a writer that is
// killed at random moments.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/sqlite_test_util.h"
#include "recording/table_database.h"
#include "support/killed_writer.h"

namespace movarix {
namespace {

using test::entriesOf;
using test::fileBytes;
using test::sqlOn;

// One of our databases with `rows` recording rows, every third one an alarm row with a picture.
void writeRecording(const QString& path, int rows, int pictureBytes = 2048) {
  TableDatabase db;
  ASSERT_TRUE(db.create(path, recordingSchema()));
  ASSERT_TRUE(db.open(path));
  const QDateTime when(QDate(2024, 3, 5), QTime(10, 0, 0));
  for (int i = 1; i <= rows; ++i) {
    const bool alarm = i % 3 == 0;
    ASSERT_TRUE(alarm ? appendAlarmRow(db, QByteArray(pictureBytes, char(i)), i * 0.1, when)
                      : appendQuietRow(db, i * 0.1, when));
  }
}

void overwrite(const QString& path, qint64 at, int count, char value) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(at));
  ASSERT_EQ(f.write(QByteArray(count, value)), count);
}

// The page size in a database file's header.
int pageSizeOf(const QString& path) {
  const QByteArray header = fileBytes(path).left(100);
  if (header.size() < 100) return 0;
  const int size = int(qFromBigEndian<quint16>(header.constData() + 16));
  return size == 1 ? 65536 : size;
}

void truncateTo(const QString& path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.resize(size));
}

enum class Expect { Refused, RefusedOrReadable };

struct BadFile {
  const char* what;
  Expect expect;
  std::function<void(const QString& path)> make;
};

const BadFile kBadFiles[] = {
    {"text file", Expect::Refused,
     [](const QString& p) { test::writeFile(p, QByteArray("recorded rows\n").repeated(100)); }},
    {"empty file", Expect::Refused, [](const QString& p) { test::writeFile(p, {}); }},
    {"SQLite signature only", Expect::Refused,
     [](const QString& p) {
       test::writeFile(p, QByteArray("SQLite format 3\0", 16) + QByteArray(84, 0));
     }},
    {"another program's SQLite file", Expect::Refused,
     [](const QString& p) {
       sqlOn(p,
             "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
             "INSERT INTO notes(body) VALUES('a'),('b');");
     }},
    {"another program's SQLite file in WAL mode", Expect::Refused,
     [](const QString& p) {
       sqlOn(p,
             "PRAGMA journal_mode=WAL; CREATE TABLE records(id INTEGER PRIMARY KEY, f1);"
             "INSERT INTO records(f1) VALUES('1');");
     }},
    {"ours with the record table replaced", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 5);
       sqlOn(p, "DROP TABLE records; CREATE TABLE records(id INTEGER PRIMARY KEY, other);");
     }},
    {"ours with a field of unknown type", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 5);
       sqlOn(p, "UPDATE fields SET type=99 WHERE position=2;");
     }},
    {"ours without the indicator index", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 5);
       sqlOn(p, "DROP INDEX records_f1_values;");
     }},
    {"ours truncated to half", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 300);
       truncateTo(p, QFileInfo(p).size() / 2 / 4096 * 4096);
     }},
    {"ours truncated inside a page", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 300);
       truncateTo(p, 4096 * 3 + 1000);
     }},
    {"ours truncated to its header", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 3);
       truncateTo(p, 100);
     }},
    {"ours with its first page damaged", Expect::Refused,
     [](const QString& p) {
       writeRecording(p, 50);
       overwrite(p, 100, 4096 - 100, char(0xA5));
     }},
    {"ours with pages in the middle damaged", Expect::RefusedOrReadable,
     [](const QString& p) {
       writeRecording(p, 300);
       overwrite(p, QFileInfo(p).size() / 2, 3 * 4096, char(0x5A));
     }},
    // Large pictures fill most pages, so the damage lands in their contents and chains.
    {"ours with picture pages damaged", Expect::RefusedOrReadable,
     [](const QString& p) {
       writeRecording(p, 60, 20000);
       overwrite(p, QFileInfo(p).size() / 2, 3 * 4096, char(0x5A));
     }},
    {"ours with damaged pages at the end", Expect::RefusedOrReadable,
     [](const QString& p) {
       writeRecording(p, 300);
       overwrite(p, QFileInfo(p).size() - 2 * 4096, 2 * 4096, char(0xFF));
     }},
};

void PrintTo(const BadFile& file, std::ostream* out) { *out << file.what; }

class BadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, IsNeverChangedAndNothingCrashes) {
  const BadFile& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("录像")));
  const QString path = dbPathFor(dir.path());
  c.make(path);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const QString recordDir = recordDirFor(dir.path());
  const QByteArray before = fileBytes(path);
  const QStringList entries = entriesOf(recordDir);

  {
    // A good database is current when the bad one is opened.
    const QString good = dir.filePath("good.edb");
    writeRecording(good, 3);
    TableDatabase db;
    ASSERT_TRUE(db.open(good));
    db.goTo(2);

    // The store keeps the file that is there.
    EXPECT_EQ(prepareRecordingStore(dir.path(), db), path);

    const bool opened = db.open(path);
    if (c.expect == Expect::Refused) {
      EXPECT_FALSE(opened);
    }
    if (!opened) {
      EXPECT_FALSE(db.errorText().isEmpty());
      EXPECT_EQ(db.recordCount(), 3);  // the good one is still current, where it was
      EXPECT_EQ(db.recordNumber(), 2);
    } else {
      // Whatever can be read is read; a record that cannot be read gives the empty value and
      // says why.
      for (db.goFirst(); !db.isAfterLast(); db.skip()) {
        for (const FieldDef& f : db.fields()) {
          const FieldValue v = db.readField(f.name);
          if (!db.errorText().isEmpty()) {
            EXPECT_EQ(v.type, f.type);
            EXPECT_TRUE(v.text.isEmpty() && v.bytes.isEmpty() && v.number == 0);
          }
        }
      }
      for (int n : {1, db.recordCount() / 2, db.recordCount()}) {
        db.goTo(n);
        db.seekTextFrom(QStringLiteral("指示"), QStringLiteral("1"));
      }
      db.close();
    }
  }
  EXPECT_EQ(fileBytes(path), before);
  EXPECT_EQ(entriesOf(recordDir), entries);  // no journal or lock file left beside it
}

INSTANTIATE_TEST_SUITE_P(TableDatabase, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The state a kill in the middle of a checkpoint leaves: page 1 already carries the new size
// while the pages that extend the file are still only in the WAL. The database opens, with
// every committed row.
TEST(TableDatabaseFiles, OpensAfterACheckpointCutShort) {
  QTemporaryDir dir;
  const QString live = dir.filePath("live.edb");
  const QString path = dir.filePath("copy.edb");
  writeRecording(live, 3);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.toUtf8().constData(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  // Rows written straight into the record table (f1 … f4 are the recording fields), enough
  // to make the file grow, committed to the WAL only.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO records(f1, f2, f3, f4)"
                           " VALUES('1', 'd', zeroblob(3000), '7')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // What is on disk now, as a kill would leave it.
  ASSERT_TRUE(QFile::copy(live, path));
  ASSERT_TRUE(QFile::copy(live + "-wal", path + "-wal"));
  sqlite3_close(db);

  // Page 1 as the WAL last holds it goes into the file, as the checkpoint's first write.
  const QByteArray wal = fileBytes(path + "-wal");
  const int pageSize = int(qFromBigEndian<quint32>(wal.constData() + 8));
  ASSERT_EQ(pageSize, pageSizeOf(path));
  QByteArray page1;
  for (qsizetype at = 32; at + 24 + pageSize <= wal.size(); at += 24 + pageSize) {
    if (qFromBigEndian<quint32>(wal.constData() + at) == 1) page1 = wal.mid(at + 24, pageSize);
  }
  ASSERT_EQ(page1.size(), pageSize);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(page1), pageSize);
  }
  ASSERT_LT(QFileInfo(path).size(),
            qint64(qFromBigEndian<quint32>(page1.constData() + 28)) * pageSize);

  TableDatabase table;
  ASSERT_TRUE(table.open(path)) << table.errorText().toStdString();
  EXPECT_EQ(table.recordCount(), 203);
  table.goTo(203);
  EXPECT_EQ(table.readField(QStringLiteral("内容")).bytes, QByteArray(3000, '\0'));
  EXPECT_EQ(table.readField(QStringLiteral("时长")).text, "7");
}

TEST(TableDatabasePaths, NothingBeneathARegularFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("plain");
  ASSERT_TRUE(test::writeFile(file, "x"));
  TableDatabase db;
  EXPECT_FALSE(db.create(file + "/t.edb", recordingSchema()));
  EXPECT_FALSE(db.open(file + "/t.edb"));
  EXPECT_FALSE(db.create(dir.path(), recordingSchema()));  // a folder is not replaced
  EXPECT_FALSE(db.open(dir.path()));
  EXPECT_FALSE(db.open(QString()));
  EXPECT_FALSE(db.hasCurrent());
  EXPECT_EQ(entriesOf(dir.path()), QStringList{"plain"});
}

// Waits until the file at path is larger than size, woken by each change to it. false when it
// has not grown after a minute without any change (a guard against a hang, not a wait).
bool growsPast(const QString& path, qint64 size) {
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  // Watched before the size is looked at, so that no change goes by unseen.
  bool watching = inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_MODIFY) >= 0;
  bool grown = false;
  while (watching && !(grown = QFileInfo(path).size() > size)) {
    pollfd changed{fd, POLLIN, 0};
    char events[4096];
    watching = poll(&changed, 1, 60000) == 1 && read(fd, events, sizeof events) > 0;
  }
  close(fd);
  return grown;
}

// Once the WAL holds a thousand pages they are copied into the file (by the checkpoint
// thread), while the writer just goes on.
TEST(TableDatabaseWal, IsCopiedIntoTheFileAsRowsGoOn) {
  QTemporaryDir dir;
  const QString path = dir.filePath("wal.edb");
  TableDatabase db;
  ASSERT_TRUE(db.create(path, recordingSchema()));
  ASSERT_TRUE(db.open(path));
  const qint64 fileAtStart = QFileInfo(path).size();
  const QDateTime when(QDate(2024, 3, 5), QTime(10, 0, 0));
  for (int i = 1; i <= 1500; ++i) ASSERT_TRUE(appendQuietRow(db, i * 0.1, when));
  // More than a thousand pages (each with its 24-byte frame header) went through the WAL.
  ASSERT_GT(QFileInfo(path + "-wal").size(), 1000 * (pageSizeOf(path) + 24));
  EXPECT_TRUE(growsPast(path, fileAtStart)) << "the file stayed at " << fileAtStart << " bytes";
}

// A quiet row is one commit, which writes each page it changes to the WAL whole: the table's
// last page, and now and then a new one with its parent, the file's first page and the map of
// parent pages. Noting the row's id in a table of its own would write one page more a row.
TEST(TableDatabaseWal, AQuietRowWritesLittleMoreThanOnePage) {
  QTemporaryDir dir;
  const QString path = dir.filePath("wal.edb");
  TableDatabase db;
  ASSERT_TRUE(db.create(path, recordingSchema()));
  ASSERT_TRUE(db.open(path));
  const QDateTime when(QDate(2024, 3, 5), QTime(10, 0, 0));
  const int rows = 200;  // fewer pages than start a checkpoint, so the WAL keeps every frame
  for (int i = 1; i <= rows; ++i) ASSERT_TRUE(appendQuietRow(db, i * 0.1, when));
  const qint64 frames = (QFileInfo(path + "-wal").size() - 32) / (pageSizeOf(path) + 24);
  EXPECT_GE(frames, rows);
  EXPECT_LE(frames, rows * 3 / 2);
}

// The WAL never grows past a bound, even for a writer that never pauses; closing folds it
// into the file.
TEST(TableDatabaseWal, StaysBoundedAndIsFoldedInAtClose) {
  QTemporaryDir dir;
  const QString path = dir.filePath("wal.edb");
  TableDatabase db;
  ASSERT_TRUE(db.create(path, recordingSchema()));
  ASSERT_TRUE(db.open(path));
  const QDateTime when(QDate(2024, 3, 5), QTime(10, 0, 0));
  qint64 largestWal = 0;
  const int rows = 6000;  // about 24,000 pages written to the WAL
  for (int i = 1; i <= rows; ++i) {
    ASSERT_TRUE(appendQuietRow(db, i * 0.1, when));
    if (i % 25 == 0) largestWal = std::max(largestWal, QFileInfo(path + "-wal").size());
  }
  EXPECT_GT(largestWal, 0);
  EXPECT_LT(largestWal, 48LL << 20);
  db.close();
  EXPECT_FALSE(QFileInfo::exists(path + "-wal"));
  EXPECT_FALSE(QFileInfo::exists(path + "-shm"));
  ASSERT_TRUE(db.open(path));
  EXPECT_EQ(db.recordCount(), rows);
  db.goTo(rows);
  EXPECT_EQ(db.readField(QStringLiteral("时长")).text, numberText(rows * 0.1));
}

// What every row of the crash test holds, from its record number alone.
QByteArray pictureFor(int r) {
  QByteArray b(1000 + (r * 7919) % 20000, '\0');
  for (int i = 0; i < b.size(); ++i) b[i] = char((r * 31 + i) & 0xFF);
  return b;
}
bool isAlarm(int r) { return r % 5 == 0; }
double elapsedFor(int r) { return r * 0.1; }
QDateTime dateFor(int r) { return QDateTime(QDate(2024, 3, 5), QTime(0, 0)).addSecs(r); }

// What the writer reports as it opens the database; its rows are reported as 1, 2, ...
constexpr int kOpening = 0;

// Appends rows until it is killed, reporting each row once every call for it has returned.
[[noreturn]] void appendUntilKilled(const QString& path, const test::Reporter& report) {
  report(kOpening);
  TableDatabase db;
  if (!db.open(path)) _exit(2);
  for (;;) {
    const int r = db.recordCount() + 1;
    const bool ok = isAlarm(r) ? appendAlarmRow(db, pictureFor(r), elapsedFor(r), dateFor(r))
                               : appendQuietRow(db, elapsedFor(r), dateFor(r));
    if (!ok || db.recordNumber() != r) _exit(3);
    report(r);
  }
}

::testing::AssertionResult rowIntact(TableDatabase& db, int r) {
  db.goTo(r);
  if (db.recordNumber() != r) return ::testing::AssertionFailure() << "no record " << r;
  const QString indicator = db.readField(QStringLiteral("指示")).text;
  const QString date = db.readField(QStringLiteral("日期")).text;
  const QByteArray content = db.readField(QStringLiteral("内容")).bytes;
  const QString duration = db.readField(QStringLiteral("时长")).text;
  if (indicator != (isAlarm(r) ? "1" : "") || date != dateTimeText(dateFor(r)) ||
      content != (isAlarm(r) ? pictureFor(r) : QByteArray()) ||
      duration != numberText(elapsedFor(r))) {
    return ::testing::AssertionFailure() << "record " << r << " differs";
  }
  return ::testing::AssertionSuccess();
}

TEST(TableDatabaseCrash, EveryReportedRowSurvivesAKill) {
  QTemporaryDir dir;
  const QString path = dir.filePath("crash.edb");
  {
    TableDatabase db;
    ASSERT_TRUE(db.create(path, recordingSchema()));
  }
  std::mt19937 random(20240305);
  std::set<int> reported;
  int runs = 0;
  int killedMidway = 0;
  QElapsedTimer clock;
  clock.start();
  while (runs < 20 || (clock.elapsed() < 8000 && runs < 300)) {
    // Most runs are killed while rows are being appended, right after one of the first forty
    // rows of the run; some as the writer opens the database.
    const bool afterARow = random() % 5 != 0;
    const size_t killAfter = afterARow ? 2 + random() % 40 : 1;
    std::vector<test::WriterReport> reports;
    ASSERT_TRUE(test::killWriterAt(
        [&](const test::Reporter& report) { appendUntilKilled(path, report); },
        [&](const std::vector<test::WriterReport>& sofar) { return sofar.size() == killAfter; },
        &reports))
        << "run " << runs;
    if (afterARow) ++killedMidway;
    ++runs;

    TableDatabase db;
    ASSERT_TRUE(db.open(path)) << "run " << runs << ": " << db.errorText().toStdString();
    for (const test::WriterReport& report : reports) {
      if (report.value == kOpening) continue;
      ASSERT_TRUE(rowIntact(db, report.value)) << "run " << runs;
      reported.insert(report.value);
    }
    if (!reported.empty()) {
      EXPECT_GE(db.recordCount(), *reported.rbegin());
    }
  }
  // At the end every row ever reported is still there, and SQLite finds the file sound.
  {
    TableDatabase db;
    ASSERT_TRUE(db.open(path));
    for (int row : reported) ASSERT_TRUE(rowIntact(db, row));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(raw);

  EXPECT_GE(reported.size(), size_t(killedMidway));
  EXPECT_GT(killedMidway, 0);
  std::printf("%d runs, %zu rows reported\n", runs, reported.size());
}

// Appends rows and deletes the oldest five after every seventh until it is killed. Each row
// carries its serial (1, 2, ...) in its duration, so rows are known after renumbering. Reports
// +serial for each row appended and -serial after a deletion of the rows up to that serial.
[[noreturn]] void appendAndDeleteUntilKilled(const QString& path, const test::Reporter& report) {
  TableDatabase db;
  if (!db.open(path)) _exit(2);
  int serial = 0;
  if (db.recordCount() > 0) {
    db.goTo(db.recordCount());
    serial = db.readField(QStringLiteral("时长")).text.toInt();
  }
  for (;;) {
    const int r = ++serial;
    const bool ok = isAlarm(r) ? appendAlarmRow(db, pictureFor(r), r, dateFor(r))
                               : appendQuietRow(db, r, dateFor(r));
    if (!ok) _exit(3);
    report(r);
    if (r % 7 != 0 || db.recordCount() < 6) continue;
    db.goTo(5);
    const int through = db.readField(QStringLiteral("时长")).text.toInt();
    if (!db.deleteOldest(5)) _exit(5);
    report(-through);
  }
}

TEST(TableDatabaseCrash, AKillDuringDeletionsLosesOnlyTheRowsMeantToGo) {
  QTemporaryDir dir;
  const QString path = dir.filePath("deleting.edb");
  {
    TableDatabase db;
    ASSERT_TRUE(db.create(path, recordingSchema()));
  }
  std::mt19937 random(20261212);
  int appended = 0;     // the largest serial reported appended
  int deletedUpTo = 0;  // the largest serial reported deleted
  for (int run = 1; run <= 25; ++run) {
    // Each run is killed once it has reported a deletion, right after that report or after
    // one of the next fifteen: in the appends, in the next deletion, or between them.
    const size_t further = random() % 16;
    const auto afterADeletion = [further](const std::vector<test::WriterReport>& sofar) {
      const auto deletion = std::find_if(sofar.begin(), sofar.end(),
                                         [](const test::WriterReport& r) { return r.value < 0; });
      return deletion != sofar.end() && size_t(sofar.end() - deletion) == further + 1;
    };
    std::vector<test::WriterReport> reports;
    ASSERT_TRUE(test::killWriterAt(
        [&](const test::Reporter& report) { appendAndDeleteUntilKilled(path, report); },
        afterADeletion, &reports))
        << "run " << run;
    for (const test::WriterReport& report : reports) {
      if (report.value > 0) appended = std::max(appended, report.value);
      if (report.value < 0) deletedUpTo = std::max(deletedUpTo, -report.value);
    }

    // The rows left run without a gap from record 1, each whole; none reported appended is
    // missing at the end, and at the front at most the batch being deleted went beyond the
    // reported deletions.
    TableDatabase db;
    ASSERT_TRUE(db.open(path)) << "run " << run << ": " << db.errorText().toStdString();
    if (db.recordCount() == 0) {  // no row at all: then none was ever reported appended
      EXPECT_EQ(appended, 0) << "run " << run;
      continue;
    }
    db.goFirst();
    const int first = db.readField(QStringLiteral("时长")).text.toInt();
    EXPECT_TRUE(first == deletedUpTo + 1 || first == deletedUpTo + 6)
        << "run " << run << ": record 1 is row " << first << ", deleted up to " << deletedUpTo;
    for (int n = 1; n <= db.recordCount(); ++n) {
      db.goTo(n);
      const int serial = first + n - 1;
      ASSERT_EQ(db.readField(QStringLiteral("时长")).text, QString::number(serial))
          << "run " << run;
      ASSERT_EQ(db.readField(QStringLiteral("内容")).bytes,
                isAlarm(serial) ? pictureFor(serial) : QByteArray())
          << "run " << run << ", row " << serial;
    }
    EXPECT_GE(first + db.recordCount() - 1, appended) << "run " << run;
    deletedUpTo = first - 1;
  }
  EXPECT_GT(deletedUpTo, 0);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(raw);
}

// Checks a database after a kill with SQLite directly: it passes integrity_check, its record
// ids run from 1 without a gap, and every row holds exactly what the writer put in it.
::testing::AssertionResult wholeAfterKill(const QString& path) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    return ::testing::AssertionFailure() << "SQLite cannot open it";
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &s, nullptr);
  const bool sound =
      sqlite3_step(s) == SQLITE_ROW &&
      std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok") == 0;
  sqlite3_finalize(s);
  if (!sound) return ::testing::AssertionFailure() << "integrity_check fails";
  sqlite3_prepare_v2(raw, "SELECT id, f1, f2, f3, f4 FROM records ORDER BY id", -1, &s, nullptr);
  int expected = 1;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const int r = sqlite3_column_int(s, 0);
    const auto text = [s](int column) {
      return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                               sqlite3_column_bytes(s, column));
    };
    const QByteArray content(static_cast<const char*>(sqlite3_column_blob(s, 3)),
                             sqlite3_column_bytes(s, 3));
    const bool whole = text(1) == (isAlarm(r) ? "1" : "") && text(2) == dateTimeText(dateFor(r)) &&
                       content == (isAlarm(r) ? pictureFor(r) : QByteArray()) &&
                       text(4) == numberText(elapsedFor(r));
    if (r != expected || !whole) {
      sqlite3_finalize(s);
      return ::testing::AssertionFailure()
             << (r != expected ? "a gap before record " : "a partial row: record ") << r;
    }
    ++expected;
  }
  sqlite3_finalize(s);
  return ::testing::AssertionSuccess();
}

// The file the K-th write went to, from the last write strace logged (-y names each file).
std::string fileOfLastWrite(const QString& log) {
  const QByteArray text = fileBytes(log);
  const qsizetype at = text.lastIndexOf("pwrite64(");
  if (at < 0) return "none";
  const QByteArray line = text.mid(at, text.indexOf('>', at) - at);
  if (line.endsWith("-wal")) return "WAL";
  if (line.endsWith("-shm")) return "-shm";
  if (line.endsWith(".edb")) return "main file";
  return "other";
}

// Kills the writer at its K-th write system call for many K, through strace's fault injection:
// counting every write (mostly WAL frames, and the -shm as it grows), only writes to the main
// file (the checkpoint copying the WAL into it), and only writes to the -shm. After each kill
// the file opens, passes integrity_check, has contiguous record ids and no partial row, and
// every row the writer reported is there.
TEST(TableDatabaseCrash, KillsAtChosenWriteSystemCallsLeaveWholeRows) {
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Plan {
    const char* suffix;  // "*": every write; else the file the counted writes go to
    std::vector<int> ks;
  };
  Plan plans[] = {{"*", {}}, {"", {}}, {"-shm", {1, 2, 3}}};
  for (int k = 1; k <= 30; ++k) plans[0].ks.push_back(k);
  for (int k = 37; k <= 2500; k += 61) plans[0].ks.push_back(k);
  for (int k = 1; k <= 12; ++k) plans[1].ks.push_back(k);
  for (int k = 20; k <= 700; k += 29) plans[1].ks.push_back(k);

  std::map<std::string, int> killedIn;
  // Every K below is reached within a few hundred rows; a K that is not, the writer never makes.
  constexpr int kRowsWithoutK = 5000;
  int runs = 0;
  int injected = 0;
  int rowsChecked = 0;
  QString path;
  std::set<int> reported;
  QElapsedTimer clock;
  clock.start();
  for (const Plan& plan : plans) {
    for (int k : plan.ks) {
      if (clock.elapsed() > 75000) break;  // a slow machine runs fewer
      // A fresh database every few runs keeps the file small; the others start from the WAL
      // and -shm the previous kill left.
      if (runs % 6 == 0) {
        path = dir.filePath(QStringLiteral("sys%1.edb").arg(runs));
        TableDatabase db;
        ASSERT_TRUE(db.create(path, recordingSchema()));
        reported.clear();
      }
      int go[2], report[2];
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(report), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        close(report[0]);
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(5);
        appendUntilKilled(path, test::Reporter(report[1]));
      }
      close(go[0]);
      close(report[1]);
      const QString log = dir.filePath("strace.log");
      QStringList args = {"-f",
                          "-qq",
                          "-y",
                          "-o",
                          log,
                          "-e",
                          "trace=pwrite64",
                          "-e",
                          QStringLiteral("inject=pwrite64:signal=KILL:when=%1").arg(k)};
      if (std::strcmp(plan.suffix, "*") != 0) args += {"-P", path + plan.suffix};
      QProcess tracer;
      tracer.start(strace, args + QStringList{"-p", QString::number(pid)});
      // The writer starts once strace is attached (given half a minute on a loaded machine).
      bool attached = false;
      for (int i = 0; i < 6000 && !attached; ++i) {
        attached =
            fileBytes(QStringLiteral("/proc/%1/status").arg(pid)).contains("TracerPid:\t") &&
            !fileBytes(QStringLiteral("/proc/%1/status").arg(pid)).contains("TracerPid:\t0\n");
        if (!attached) usleep(5000);
      }
      if (!attached) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        tracer.waitForFinished(5000);
        GTEST_SKIP() << "strace cannot attach here: "
                     << tracer.readAllStandardError().toStdString();
      }
      const char byte = 1;
      ASSERT_EQ(write(go[1], &byte, 1), 1);
      close(go[1]);
      // The writer appends until strace kills it at the K-th write, which ends the pipe. A K
      // past the writes of that kind the writer makes is never reached: once the writer has
      // reported kRowsWithoutK rows in this run, it is killed from here instead.
      test::WriterReport r;
      test::Next next;
      int rowsThisRun = 0;
      while (rowsThisRun < kRowsWithoutK &&
             (next = test::nextReport(report[0], &r)) == test::Next::Report) {
        if (r.value == kOpening) continue;
        reported.insert(r.value);
        ++rowsThisRun;
      }
      const bool byStrace = rowsThisRun < kRowsWithoutK && next == test::Next::End;
      if (!byStrace) kill(pid, SIGKILL);
      // A traced child's end reaches its parent only after the tracer has seen it, and strace
      // ends once its tracee has; a tracer stuck all the same would hold the writer for ever.
      if (!tracer.waitForFinished(test::kWriterSilenceLimitMs)) {
        tracer.kill();
        tracer.waitForFinished();
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_NE(next, test::Next::Silence) << "the writer reported nothing for a minute";
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the writer stopped by itself, code "
          << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      ++runs;
      if (byStrace) {
        ++injected;
        ++killedIn[fileOfLastWrite(log)];
      } else {
        ++killedIn["from here (K not reached)"];
      }
      while (test::readReport(report[0], &r)) {
        if (r.value != kOpening) reported.insert(r.value);
      }
      close(report[0]);

      SCOPED_TRACE(QStringLiteral("writes %1, K %2").arg(plan.suffix).arg(k).toStdString());
      {
        TableDatabase db;
        ASSERT_TRUE(db.open(path)) << db.errorText().toStdString();
        if (!reported.empty()) {
          ASSERT_GE(db.recordCount(), *reported.rbegin());
        }
        rowsChecked += db.recordCount();
      }
      ASSERT_TRUE(wholeAfterKill(path));
    }
  }
  EXPECT_GT(injected, runs / 2);
  std::printf("%d kills at a chosen write (%d runs), %d rows checked; killed at a write to:",
              injected, runs, rowsChecked);
  for (const auto& [where, count] : killedIn) std::printf(" %s %d;", where.c_str(), count);
  std::printf("\n");
}

// The points inside a create that its writer reports: each SQL statement as it begins, the
// close of its connection, and the return of create once the file is in place.
enum CreatePoint { kStatement = 1, kClosing, kCreated };

// The writer's reporter, for the trace of every connection it opens.
const test::Reporter* statementReporter = nullptr;

int reportStatement(unsigned type, void*, void*, void*) {
  (*statementReporter)(type == SQLITE_TRACE_CLOSE ? kClosing : kStatement);
  return 0;
}

int traceStatements(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_CLOSE, reportStatement, nullptr);
  return SQLITE_OK;
}

// A create killed at any moment leaves either no database or a whole one. Each run kills it
// right after one of the points it reports, chosen at random, or once it has returned.
TEST(TableDatabaseCrash, CreateIsAllOrNothing) {
  QTemporaryDir dir;
  std::mt19937 random(7);
  int whole = 0;
  for (int run = 0; run < 30; ++run) {
    const QString path = dir.filePath(QStringLiteral("c%1.edb").arg(run));
    const size_t killAfter = 1 + random() % 20;
    std::vector<test::WriterReport> reports;
    ASSERT_TRUE(test::killWriterAt(
        [&](const test::Reporter& report) {
          statementReporter = &report;
          sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceStatements));
          TableDatabase db;
          if (!db.create(path, recordingSchema())) _exit(3);
          report(kCreated);
          pause();
        },
        [&](const std::vector<test::WriterReport>& sofar) {
          return sofar.size() == killAfter || sofar.back().value == kCreated;
        },
        &reports))
        << "run " << run;
    if (!QFileInfo::exists(path)) continue;
    TableDatabase db;
    ASSERT_TRUE(db.open(path)) << db.errorText().toStdString();
    EXPECT_EQ(db.fields().size(), 4u);
    EXPECT_EQ(db.recordCount(), 0);
    ++whole;
  }
  std::printf("%d of 30 creates finished before the kill\n", whole);
}

}  // namespace
}  // namespace movarix
