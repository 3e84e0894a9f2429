// A recording over its size limit comes down to it as a file, not only as rows: new files give
// the pages of deleted rows back to the file system while recording goes on, and a file made
// before that is rewritten once, before recording, without losing a row.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <random>

#include "recording/recording_control.h"
#include "recording/recording_store.h"
#include "recording_test_util.h"
#include "support/fakes.h"
#include "support/killed_writer.h"

namespace movarix {
namespace {

constexpr std::int64_t kMB = 1024 * 1024;

// Runs SQL on the file with SQLite directly, beside the table database.
bool rawExec(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A picture of random bytes: SQLite stores it as it is, page for page.
QByteArray pictureOf(int bytes, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray picture(bytes, Qt::Uninitialized);
  for (char& c : picture) c = char(random());
  return picture;
}

// A noisy frame, so that its JPEG is some kilobytes like a camera's.
QImage noisyFrame(unsigned seed) {
  std::mt19937 random(seed);
  QImage frame(160, 120, QImage::Format_RGB32);
  for (int y = 0; y < frame.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
    for (int x = 0; x < frame.width(); ++x) line[x] = QRgb(random()) | 0xFF000000u;
  }
  return frame;
}

class ShrinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("录像.edb"));
    jpeg.startSession();
  }

  // Writes `pictures` alarm rows of pictureBytes each, with nine quiet rows after each.
  void fill(int pictures, int pictureBytes) {
    ASSERT_TRUE(db.open(path)) << db.errorText().toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    int row = 0;
    for (int i = 0; i < pictures; ++i) {
      ASSERT_TRUE(db.appendRecord(alarmRow(pictureOf(pictureBytes, unsigned(i)), ++row, now)));
      for (int q = 0; q < 9; ++q) ASSERT_TRUE(db.appendRecord(quietRow(++row, now)));
    }
    db.close();
  }

  // Every field of every record, in order.
  std::vector<std::vector<FieldValue>> contents() {
    std::vector<std::vector<FieldValue>> rows;
    if (!db.openReadOnly(path)) return rows;
    for (int n = 1; n <= db.recordCount(); ++n) {
      db.goTo(n);
      std::vector<FieldValue> row;
      for (const FieldDef& f : recordingSchema()) row.push_back(db.readField(f.name));
      rows.push_back(row);
    }
    db.close();
    return rows;
  }

  QTemporaryDir dir;
  QString path;
  TableDatabase db;
  test::FakeClock clock;
  JpegEncoder jpeg;
  test::FakeFreeSpace space;
};

bool sameRows(const std::vector<std::vector<FieldValue>>& a,
              const std::vector<std::vector<FieldValue>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t f = 0; f < a[i].size(); ++f) {
      if (a[i][f].text != b[i][f].text || a[i][f].bytes != b[i][f].bytes) return false;
    }
  }
  return true;
}

TEST_F(ShrinkTest, ANewFileShrinksItselfAndAnOlderOneDoesNot) {
  ASSERT_TRUE(db.create(path, recordingSchema()));
  fill(100, 20000);
  ASSERT_TRUE(db.open(path));
  EXPECT_TRUE(db.shrinksItself());
  const std::int64_t before = db.fileBytes();
  ASSERT_TRUE(db.deleteOldest(db.recordCount() / 2));
  db.settle();
  EXPECT_LT(db.fileBytes(), before * 6 / 10);
  EXPECT_LT(QFileInfo(path).size(), before * 6 / 10);
  db.close();

  // The same rows in a file laid out without the page map keep the file's size.
  ASSERT_TRUE(rawExec(path, "PRAGMA auto_vacuum=NONE; VACUUM;"));
  fill(50, 20000);
  ASSERT_TRUE(db.open(path));
  EXPECT_FALSE(db.shrinksItself());
  const std::int64_t old = db.fileBytes();
  ASSERT_TRUE(db.deleteOldest(db.recordCount() / 2));
  db.settle();
  EXPECT_EQ(db.fileBytes(), old);
}

// A recording far over a lowered limit, recording on for a minute of the fake clock: ten
// detection ticks and one tick of the recording-time timer a second.
TEST_F(ShrinkTest, ALoweredLimitBringsTheFileWithinATenthOfItInAMinute) {
  struct Case {
    const char* name;
    int pictures;  // the recording before the limit: pictures of 20 KB with nine quiet rows each
    std::int64_t limit;
    int alarmEvery;  // one alarm in this many detection ticks while recording
  };
  const Case cases[] = {
      {"16 MB down to 1 MB, an alarm every tick", 800, 1 * kMB, 1},
      {"8 MB down to 2 MB, mostly quiet", 400, 2 * kMB, 10},
      {"3.4 MB down to 2.5 MB, quiet", 165, 5 * kMB / 2, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.create(path, recordingSchema()));
    fill(c.pictures, 20000);
    // Measured before recording starts: from then on the background thread may give pages back
    // at any moment.
    ASSERT_GT(QFileInfo(path).size(), c.limit + c.limit / 5);
    RecordingControl control(db, clock, jpeg);
    control.setDatabasePath(path);
    control.setRetention(0, c.limit);
    ASSERT_FALSE(
        control.click(QString::fromUtf8(RecordingControl::kStartCaption), QStringLiteral("0"))
            .hasMessage());

    int tick = 0;
    for (int second = 1; second <= 60; ++second) {
      for (int t = 0; t < 10; ++t, ++tick) {
        clock.advance(100);
        const RecordingView view = tick % c.alarmEvery == 0
                                       ? control.recordAlarmTick(noisyFrame(unsigned(tick)))
                                       : control.recordQuietTick();
        ASSERT_FALSE(view.hasMessage()) << view.message.toStdString();
      }
      ASSERT_FALSE(control.timerTick().hasMessage());
      // A round deletes at most its batches: far over the limit the first is behind.
      if (second == 1) {
        EXPECT_EQ(control.retentionBehind(), db.usedBytes() > c.limit) << "after the first round";
      }
    }
    EXPECT_FALSE(control.retentionBehind());
    db.settle();

    EXPECT_LE(db.usedBytes(), c.limit);
    EXPECT_LE(db.fileBytes(), c.limit + c.limit / 10);
    EXPECT_LE(QFileInfo(path).size(), c.limit + c.limit / 10);
    // The newest rows are the ones kept.
    ASSERT_TRUE(db.goLast());
    EXPECT_EQ(db.readField(kDurationField).text, numberText(control.elapsedSeconds()));
    control.stop();

    // Closed, the file is whole and keeps its size.
    const std::vector<std::vector<FieldValue>> rows = contents();
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LE(QFileInfo(path).size(), c.limit + c.limit / 10);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
  }
}

TEST_F(ShrinkTest, AnOlderFileIsRewrittenOnceWithEveryRowOrLeftAsItWas) {
  enum class Made { Nothing, New, Older, Foreign };
  struct Case {
    const char* name;
    Made made;
    std::int64_t freeBytes;
    ShrinkSetup::Outcome outcome;
  };
  const Case cases[] = {
      {"no file yet", Made::Nothing, std::int64_t{1} << 40, ShrinkSetup::Outcome::AlreadyShrinks},
      {"a file that shrinks", Made::New, std::int64_t{1} << 40,
       ShrinkSetup::Outcome::AlreadyShrinks},
      {"an older file", Made::Older, std::int64_t{1} << 40, ShrinkSetup::Outcome::Converted},
      {"an older file, room unknown", Made::Older, -1, ShrinkSetup::Outcome::Converted},
      {"an older file, too little room", Made::Older, 2 * kMB, ShrinkSetup::Outcome::NoRoom},
      {"a file of another program", Made::Foreign, std::int64_t{1} << 40,
       ShrinkSetup::Outcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + suffix);
    if (c.made == Made::Foreign) {
      ASSERT_TRUE(test::writeFile(path, QByteArray(4096, 'x')));
    } else if (c.made != Made::Nothing) {
      ASSERT_TRUE(db.create(path, recordingSchema()));
      if (c.made == Made::Older) {
        ASSERT_TRUE(rawExec(path, "PRAGMA auto_vacuum=NONE; VACUUM;"));
      }
      fill(100, 20000);
      // A quarter deleted: free pages in the middle of the file's life, as retention leaves them.
      // A file that shrinks has them given back by its writer's thread, which is let finish
      // here: otherwise the next writer to open the file would go on with it, while the file is
      // being compared with what it was.
      ASSERT_TRUE(db.open(path));
      ASSERT_TRUE(db.deleteOldest(250));
      db.settle();
      db.close();
    }
    const std::vector<std::vector<FieldValue>> rowsBefore = contents();
    const QByteArray fileBefore = test::fileBytes(path);

    space.bytes = c.freeBytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const ShrinkSetup setup = makeRecordingShrink(
        db, path, space,
        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(setup.outcome, c.outcome) << setup.message.toStdString();
    EXPECT_FALSE(db.hasCurrent());
    EXPECT_EQ(setup.message.isEmpty(), c.outcome == ShrinkSetup::Outcome::AlreadyShrinks);

    if (c.outcome != ShrinkSetup::Outcome::Converted) {
      EXPECT_EQ(test::fileBytes(path), fileBefore);
      EXPECT_TRUE(progress.empty());
      if (c.made == Made::Nothing) {
        EXPECT_FALSE(QFileInfo::exists(path));
      }
      continue;
    }
    // Every row as it was, the free pages gone, and from now on the file shrinks itself.
    EXPECT_TRUE(sameRows(contents(), rowsBefore));
    EXPECT_EQ(rowsBefore.size(), 750u);
    EXPECT_LT(setup.bytesAfter, setup.bytesBefore * 9 / 10);
    EXPECT_EQ(QFileInfo(path).size(), setup.bytesAfter);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
      EXPECT_LT(progress[i].first, progress[i].second);
      if (i > 0) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
      }
    }
    EXPECT_GT(progress.back().first, progress.back().second / 4);
    ASSERT_TRUE(db.open(path));
    EXPECT_TRUE(db.shrinksItself());
    ASSERT_TRUE(db.deleteOldest(500));
    db.settle();
    EXPECT_LT(db.fileBytes(), setup.bytesAfter / 2);
    db.close();
    // Once is enough: a second look finds nothing to do.
    EXPECT_EQ(makeRecordingShrink(db, path, space, {}).outcome,
              ShrinkSetup::Outcome::AlreadyShrinks);
  }
}

// The free pages of a file that shrinks itself, as another connection sees them; -1 when it
// cannot look.
std::int64_t freePages(const QString& path) {
  sqlite3* db = nullptr;
  std::int64_t pages = -1;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) pages = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return pages;
}

// SQLite's integrity check of the file: "ok", or what is wrong.
std::string integrity(const QString& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

// A writer killed while its background thread gives pages back loses no row and leaves a
// sound file, which shrinks the rest of the way once it is opened again. The writer fills the
// file, deletes most of it and appends quiet rows, reporting after each the free pages left;
// it is killed once these are between a tenth and nine tenths of what the deletion freed.
TEST_F(ShrinkTest, AKillWhileGivingPagesBackLosesNoRow) {
  constexpr int kPictures = 120;
  constexpr int kDeleted = 100;
  enum Report { kFilled = -1, kDeletedRows = -2 };
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + suffix);
    ASSERT_TRUE(db.create(path, recordingSchema()));
    const auto writer = [&](const test::Reporter& report) {
      TableDatabase w;
      if (!w.open(path)) _exit(2);
      const QDateTime now = QDateTime::currentDateTime();
      for (int i = 1; i <= kPictures; ++i) {
        if (!w.appendRecord(alarmRow(pictureOf(20000, unsigned(i)), i, now))) _exit(3);
      }
      report(kFilled);
      if (!w.deleteOldest(kDeleted)) _exit(4);
      report(kDeletedRows, QByteArray::number(freePages(path)));
      // A row, and its report, at each step of the vacuum: the reports follow its course.
      std::int64_t free = freePages(path);
      for (int r = 1; free > 0; ++r) {
        if (!w.appendRecord(quietRow(kPictures + r, now))) _exit(5);
        const std::int64_t seen = free;
        while ((free = freePages(path)) == seen) {
        }
        report(kPictures + r, QByteArray::number(free));
      }
      _exit(6);  // every page went back before the kill point came
    };
    // The kill point moves from run to run through the vacuum's course.
    const double share = 0.15 + 0.2 * (run - 1);
    const auto midway = [&](const std::vector<test::WriterReport>& reports) {
      std::int64_t freed = -1;
      for (const test::WriterReport& r : reports) {
        if (r.value == kDeletedRows) freed = r.text.toLongLong();
      }
      const test::WriterReport& last = reports.back();
      return freed > 0 && last.value > kPictures && last.text.toLongLong() <= freed * (1 - share);
    };
    std::vector<test::WriterReport> reports;
    ASSERT_TRUE(test::killWriterAt(writer, midway, &reports));
    const std::int64_t freed =
        std::find_if(reports.begin(), reports.end(), [](const test::WriterReport& r) {
          return r.value == kDeletedRows;
        })->text.toLongLong();
    EXPECT_GT(freed, 0);
    int appended = 0;
    for (const test::WriterReport& r : reports) appended = std::max(appended, r.value);

    // Every row reported is there, whole, in order, after the pictures kept.
    ASSERT_TRUE(db.open(path)) << db.errorText().toStdString();
    ASSERT_GE(db.recordCount(), kPictures - kDeleted + appended - kPictures);
    for (int n = 1; n <= db.recordCount(); ++n) {
      db.goTo(n);
      const int row = kDeleted + n;
      ASSERT_EQ(db.readField(kDurationField).text, numberText(row)) << "record " << n;
      ASSERT_EQ(db.readField(kPictureField).bytes,
                row <= kPictures ? pictureOf(20000, unsigned(row)) : QByteArray())
          << "record " << n;
    }
    // Opened again by a writer, the file gives back the rest.
    db.settle();
    EXPECT_EQ(freePages(path), 0);
    const std::int64_t pages = db.fileBytes();
    db.close();
    EXPECT_EQ(QFileInfo(path).size(), pages);
    EXPECT_EQ(integrity(path), "ok");
  }
}

}  // namespace
}  // namespace movarix
