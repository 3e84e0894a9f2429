// What the exports share: the progress line, and the column scan of the table database they
// read rows with.

#include "exports/export_common.h"

#include <gtest/gtest.h>

#include "exports/export_test_util.h"

namespace movarix {
namespace {

// The meter writes through the first callback and reads the time in milliseconds from the second;
// the test drives both, so each step returns exactly what one update wrote, and an empty result
// means the meter held back a redraw.
TEST(ProgressMeter, ShowsRowsAtOnceAndTheTimeLeftOnceTheRateIsKnown) {
  std::int64_t now = 0;
  QByteArray shown;
  ProgressMeter meter([&shown](const QByteArray& t) { shown += t; }, [&now] { return now; });
  // Sets the clock, reports done of 1000 rows, and returns only this update's text, since shown is
  // emptied first.
  const auto step = [&](std::int64_t at, std::int64_t done) {
    shown.clear();
    now = at;
    meter.update(done, 1000);
    return shown;
  };
  EXPECT_EQ(step(0, 0), "\r0/1000 rows  0%");
  EXPECT_EQ(step(100, 50), "");                       // too soon to redraw
  EXPECT_EQ(step(600, 300), "\r300/1000 rows  30%");  // no rate yet
  // 1.2 s for 600 rows: 0.8 s for the 400 left, said as such rather than "0 s".
  EXPECT_EQ(step(1200, 600), "\r600/1000 rows  60%  less than 1 s left");
  // Slow so far: the estimate follows the rate; blanks clear the longer line.
  EXPECT_EQ(step(1500, 100), "\r100/1000 rows  10%  14 s left" + QByteArray(9, ' '));
  // finish draws the full total at 100% and ends the line; its nine blanks cover the 30-character
  // line drawn before ("100/1000 rows  10%  14 s left"), since "1000/1000 rows  100%" is only 21
  // long.
  shown.clear();
  meter.finish();
  EXPECT_EQ(shown, "\r1000/1000 rows  100%         \n");
}

// Ten rows, 20 ms apart, are drawn only at the first row and at finish, because the later updates
// come sooner than the meter redraws; finish adds no blanks because its 16-character line is
// longer than the 14 shown before.
TEST(ProgressMeter, AShortExportShowsItsStartAndItsEnd) {
  std::int64_t now = 0;
  QByteArray shown;
  ProgressMeter meter([&shown](const QByteArray& t) { shown += t; }, [&now] { return now; });
  for (int i = 1; i <= 10; ++i) {
    now = i * 20;
    meter.update(i, 10);
  }
  meter.finish();
  EXPECT_EQ(shown, "\r1/10 rows  10%\r10/10 rows  100%\n");
}

// Seconds alone below a minute, minutes and seconds after that (185 s is 3 min 5 s), and hours and
// minutes for 7800 s.
TEST(ProgressMeter, TimeLeftReadsAsMinutesAndHours) {
  EXPECT_EQ(durationText(0), "0 s");
  EXPECT_EQ(durationText(59), "59 s");
  EXPECT_EQ(durationText(185), "3 min 5 s");
  EXPECT_EQ(durationText(7800), "2 h 10 min");
}

// Four rows one second apart: a first frame with a picture, a quiet row, an alarm with a picture
// and another quiet row, so rows 1 and 3 hold pictures and rows 2 to 4 hold durations.
class ScanFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    jpeg_ = test::seededJpeg(1, 320, 240);
    ASSERT_TRUE(rec_.first(t, jpeg_));
    ASSERT_TRUE(rec_.quiet(t.addSecs(1), 0.5));
    ASSERT_TRUE(rec_.alarm(t.addSecs(2), 1.25, jpeg_));
    ASSERT_TRUE(rec_.quiet(t.addSecs(3), 2));
  }

  // One visited row: the two text fields as bytes and, for duration and picture, only whether they
  // hold a value; the defaulted == lets whole lists be compared.
  struct Seen {
    int number;
    QByteArray indicator, date;
    bool duration, picture;
    bool operator==(const Seen&) const = default;
  };

  // Returning false from the visitor once stopAfter rows were seen ends the scan early; a failed
  // scan shows the database's error text.
  std::vector<Seen> scan(int from, int to, int stopAfter = INT_MAX) {
    std::vector<Seen> seen;
    EXPECT_TRUE(rec_.db().scanFields(
        from, to, {kIndicatorField, kDateField}, {kDurationField, kPictureField},
        [&](const TableDatabase::ScanRow& row) {
          seen.push_back({row.number, row.texts[0].toByteArray(), row.texts[1].toByteArray(),
                          row.present[0], row.present[1]});
          return int(seen.size()) < stopAfter;
        }))
        << rec_.db().errorText().toStdString();
    return seen;
  }

  test::RecordingBuilder rec_;
  QByteArray jpeg_;
};

TEST_F(ScanFieldsTest, GivesTheTextsAndWhichFieldsHoldAValue) {
  // Puts the database on row 2 before scanning, so the checks at the end can show that no scan
  // moved it.
  rec_.db().goTo(2);
  const std::vector<Seen> expected = {
      {1, "1", "2024年3月5日14时7分9秒", false, true},
      {2, "", "2024年3月5日14时7分10秒", true, false},
      {3, "1", "2024年3月5日14时7分11秒", true, true},
      {4, "", "2024年3月5日14时7分12秒", true, false},
  };
  EXPECT_EQ(scan(1, INT_MAX), expected);
  // A range reaching outside the rows is cut to them: -5 to 2 gives rows 1 and 2, and a start
  // after the end gives no rows at all.
  EXPECT_EQ(scan(-5, 2), std::vector<Seen>(expected.begin(), expected.begin() + 2));
  EXPECT_EQ(scan(3, 3), std::vector<Seen>{expected[2]});
  EXPECT_EQ(scan(4, 3), std::vector<Seen>{});
  EXPECT_EQ(scan(1, INT_MAX, 2).size(), 2u);
  // The position is the reader's own.
  EXPECT_EQ(rec_.db().recordNumber(), 2);
  EXPECT_EQ(rec_.db().readField(kPictureField).bytes, QByteArray());
}

TEST_F(ScanFieldsTest, RefusesWhatItCannotScan) {
  const auto visit = [](const TableDatabase::ScanRow&) { return true; };
  TableDatabase& db = rec_.db();
  // Each refusal returns false and leaves its reason in errorText: an unknown field in either
  // list, a picture field asked for as text, and a closed database.
  EXPECT_FALSE(db.scanFields(1, 4, {QStringLiteral("nothing")}, {}, visit));
  EXPECT_EQ(db.errorText(), QString::fromUtf8(TableDatabase::kNoSuchField));
  EXPECT_FALSE(db.scanFields(1, 4, {}, {QStringLiteral("nothing")}, visit));
  EXPECT_FALSE(db.scanFields(1, 4, {kPictureField}, {}, visit));
  EXPECT_TRUE(db.errorText().contains("not a text field"));
  db.close();
  EXPECT_FALSE(db.scanFields(1, 4, {kIndicatorField}, {}, visit));
  EXPECT_EQ(db.errorText(), QString::fromUtf8(TableDatabase::kNoCurrentDatabase));
}

}  // namespace
}  // namespace movarix
