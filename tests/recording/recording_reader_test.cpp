// The recording's one reader: the date texts it reads, and on real recording databases written
// by the recording store: which rows are pictures and alarms, a day's records, and a day's episodes
// read in one pass, also after the size limit deleted the oldest rows in the middle of an episode.

#include "recording/recording_reader.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "recording/recording_store.h"

namespace movarix {
namespace {

std::int64_t utcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

TEST(DateText, ReadsTheFormsTheRecordingWrites) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2024年3月5日14时7分9秒", utcSeconds(2024, 3, 5, 14, 7, 9)},
      {"2024年3月5日14时7分", utcSeconds(2024, 3, 5, 14, 7)},
      {"2024年3月5日14时", utcSeconds(2024, 3, 5, 14)},
      {"2024年3月5日", utcSeconds(2024, 3, 5)},
      {"2024年3月5日0时0分7秒", utcSeconds(2024, 3, 5, 0, 0, 7)},
      {"2024年2月29日23时59分59秒", utcSeconds(2024, 2, 29, 23, 59, 59)},
      {"1969年12月31日23时", utcSeconds(1969, 12, 31, 23)},
      {"2023年2月29日", std::nullopt},
      {"2024年13月1日", std::nullopt},
      {"2024年4月31日", std::nullopt},
      {"2024年3月0日", std::nullopt},
      {"2024年3月5日24时", std::nullopt},
      {"2024年3月5日14时60分", std::nullopt},
      {"2024年3月5日7分", std::nullopt},
      {"2024年3月5日14时7分9秒x", std::nullopt},
      {"2024年3月", std::nullopt},
      {"2024-03-05 14:07:09", std::nullopt},
      {"99999999999年1月1日", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localSecondsOfDateText(QByteArrayView(c.text)), c.seconds) << c.text;
  }
}

TEST(DateText, ReadsBackEveryDateTheRecordingWrites) {
  QRandomGenerator random(7);
  for (int i = 0; i < 2000; ++i) {
    // Whole minutes and hours half of the time: the forms that leave parts out.
    const std::int64_t s = utcSeconds(1990, 1, 1) + random.bounded(40 * 365 * 86400);
    const std::int64_t t = i % 2 ? s : s - s % (i % 4 == 0 ? 3600 : 60);
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
    const QByteArray text = dateTimeText(wall).toUtf8();
    EXPECT_EQ(localSecondsOfDateText(text), t) << text.constData();
  }
}

TEST(RecordingReader, TellsPictureRowsAndAlarmRowsByTheirIndicator) {
  struct Case {
    const char* indicator;
    bool hasDuration;
    bool picture;
    bool alarm;
  };
  const Case cases[] = {
      {"1", true, true, true},     // an alarm row
      {"1", false, true, false},   // the first row of a recording
      {"", true, false, false},    // a quiet row
      {"0", true, false, false},   // another program's marks are no picture
      {"11", true, false, false},  //
      {" 1", true, false, false},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indicator);
    EXPECT_EQ(isPictureRow(QByteArrayView(c.indicator)), c.picture);
    EXPECT_EQ(isPictureRow(QString::fromUtf8(c.indicator)), c.picture);
    EXPECT_EQ(isAlarmRow(QByteArrayView(c.indicator), c.hasDuration), c.alarm);
  }
}

class DayOfRows : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = prepareRecordingStore(dir_.path(), db_);
    ASSERT_TRUE(db_.open(path_));
  }
  static QDateTime at(int day, int hour, int minute, int second) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
  }
  void alarm(const QDateTime& when) { ASSERT_TRUE(appendAlarmRow(db_, jpeg_, 1.0, when)); }
  void quiet(const QDateTime& when) { ASSERT_TRUE(appendQuietRow(db_, 1.0, when)); }

  DayAlarms read(QDate day) {
    DayAlarms alarms;
    EXPECT_TRUE(readDayAlarms(db_, day, kPageEpisodeGapMs, alarms))
        << db_.errorText().toStdString();
    return alarms;
  }

  QTemporaryDir dir_;
  TableDatabase db_;
  QString path_;
  const QByteArray jpeg_ = QByteArrayLiteral("a picture's bytes");
};

struct Span {
  std::int64_t first, last, alarms;
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Span& s) {
  return out << "{" << s.first << ".." << s.last << " x" << s.alarms << "}";
}
std::vector<Span> spansOf(const std::vector<AlarmEpisode>& episodes) {
  std::vector<Span> spans;
  for (const AlarmEpisode& e : episodes) spans.push_back({e.firstRecord, e.lastRecord, e.alarms});
  return spans;
}

TEST_F(DayOfRows, GroupsTheDaysAlarmRowsIntoEpisodesInOnePass) {
  ASSERT_TRUE(appendFirstFrameRow(db_, jpeg_, at(13, 23, 59, 50)));  // 1: no alarm
  alarm(at(13, 23, 59, 55));                                         // 2: the day before
  alarm(at(14, 0, 0, 2));                                            // 3: the day's first
  quiet(at(14, 0, 0, 3));                                            // 4
  alarm(at(14, 0, 0, 11));                                           // 5: 9 s later: joins
  alarm(at(14, 0, 0, 21));                                           // 6: 10 s: the next
  ASSERT_TRUE(appendFirstFrameRow(db_, jpeg_, at(14, 9, 0, 0)));     // 7: no alarm
  alarm(at(14, 9, 0, 1));                                            // 8
  alarm(at(14, 9, 0, 1));                                            // 9: the same second
  alarm(at(14, 23, 59, 59));                                         // 10: the day's last
  alarm(at(15, 0, 0, 1));                                            // 11: the next day

  const DayAlarms day = read(QDate(2026, 12, 14));
  EXPECT_EQ(day.records.first, 3);
  EXPECT_EQ(day.records.last, 10);
  EXPECT_EQ(day.moments.size(), 6u);
  EXPECT_EQ(spansOf(day.episodes),
            (std::vector<Span>{{3, 5, 2}, {6, 6, 1}, {8, 9, 2}, {10, 10, 1}}));
  EXPECT_EQ(day.episodes[0].startMs, dayStartSeconds(QDate(2026, 12, 14)) * 1000 + 2000);
  EXPECT_EQ(day.episodes[0].endMs - day.episodes[0].startMs, 9000);

  // An alarm across midnight belongs to the day it happened on.
  EXPECT_EQ(spansOf(read(QDate(2026, 12, 13)).episodes), (std::vector<Span>{{2, 2, 1}}));
  // A day without rows has neither records nor episodes.
  const DayAlarms none = read(QDate(2026, 12, 20));
  EXPECT_TRUE(none.records.empty());
  EXPECT_TRUE(none.episodes.empty());
  EXPECT_EQ(recordedDays(db_, 10),
            (std::vector<QDate>{QDate(2026, 12, 15), QDate(2026, 12, 14), QDate(2026, 12, 13)}));
}

TEST_F(DayOfRows, AnEpisodeCutByTheSizeLimitKeepsTheRowsLeft) {
  for (int s = 0; s < 6; ++s) alarm(at(14, 8, 0, s));  // records 1..6: one episode
  alarm(at(14, 8, 1, 0));                              // 7: the next
  ASSERT_EQ(spansOf(read(QDate(2026, 12, 14)).episodes), (std::vector<Span>{{1, 6, 6}, {7, 7, 1}}));

  // The size limit deletes the oldest rows: the episode now starts at the first row left, and
  // every record number moves down with the deleted ones.
  ASSERT_TRUE(db_.deleteOldest(4));
  const DayAlarms day = read(QDate(2026, 12, 14));
  EXPECT_EQ(spansOf(day.episodes), (std::vector<Span>{{1, 2, 2}, {3, 3, 1}}));
  EXPECT_EQ(day.episodes[0].startMs, (dayStartSeconds(QDate(2026, 12, 14)) + 8 * 3600 + 4) * 1000);
}

}  // namespace
}  // namespace movarix
