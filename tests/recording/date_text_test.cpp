// Retention, the player, the timeline and the video export all read a row's date text through
// one reader: an edge date is a date for every one of them or for none.
#include <gtest/gtest.h>

#include <QDateTime>
#include <optional>

#include "recording/recording_reader.h"
#include "recording/recording_store.h"

namespace movarix {
namespace {

TEST(DateTextReaders, JudgeEveryTextAlike) {
  const struct {
    const char* text;
    std::optional<QDateTime> local;  // nullopt: no date
  } cases[] = {
      {"0年1月1日", std::nullopt},
      {"0年3月5日14时", std::nullopt},
      {"1年1月1日", QDateTime(QDate(1, 1, 1), QTime(0, 0))},
      {"9999年12月31日23时59分59秒", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59))},
      {"10000年1月1日", std::nullopt},
      {"2000年2月29日", QDateTime(QDate(2000, 2, 29), QTime(0, 0))},
      {"1900年2月29日", std::nullopt},
      {"2024年3月5日24时", std::nullopt},
      {"02024年03月05日07时", QDateTime(QDate(2024, 3, 5), QTime(7, 0))},
      {"+2024年3月5日", std::nullopt},
      {"-1年3月5日", std::nullopt},
      {"2024年3月5日14时7分9秒", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))},
      {"2024年3月5日7分", std::nullopt},
      {"4294967297年1月1日", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DateTimeFields> fields = readDateTimeText(c.text);
    const std::optional<QDateTime> local = parseDateTimeText(c.text);
    const std::optional<std::int64_t> seconds = localSecondsOfDateText(c.text);
    EXPECT_EQ(fields.has_value(), c.local.has_value());
    EXPECT_EQ(local, c.local);
    ASSERT_EQ(seconds.has_value(), c.local.has_value());
    if (!c.local) continue;
    // The export counts the wall clock as read, without a time zone.
    const QDateTime wall(c.local->date(), c.local->time(), Qt::UTC);
    EXPECT_EQ(*seconds, wall.toSecsSinceEpoch());
  }
}

}  // namespace
}  // namespace movarix
