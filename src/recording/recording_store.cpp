#include "recording/recording_store.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace movarix {
namespace {

// The run folder without a trailing separator; a program in a root folder gives "" ("/") or
// the drive alone ("C:").
QString trimmedRunDir(const QString& runDir) {
  QString dir = QDir::fromNativeSeparators(runDir);
  while (dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  return dir;
}

}  // namespace

QString recordDirFor(const QString& runDir) {
  return trimmedRunDir(runDir) + QStringLiteral("/录像/");
}

QString dbPathFor(const QString& runDir) {
  return trimmedRunDir(runDir) + QStringLiteral("/录像/录像.edb");
}

std::vector<FieldDef> recordingSchema() {
  std::vector<FieldDef> fields = {
      {kIndicatorField, FieldType::Text, 20},
      {kDateField, FieldType::Text, 20},
      {kPictureField, FieldType::Bytes, 20},
      {kDurationField, FieldType::Text, 20},
  };
  fields[1].maxLength = 100;
  // The player's only-picture mode looks for the next "1" among mostly empty indicators.
  fields[0].indexed = true;
  return fields;
}

QString prepareRecordingStore(const QString& runDir, TableDatabase& db) {
  const QString dbPath = dbPathFor(runDir);
  QDir().mkdir(recordDirFor(runDir));  // fails harmlessly when it exists or cannot be made
  // A dangling link counts as a file there too: it is left as it is, not replaced.
  if (!QFileInfo::exists(dbPath) && !QFileInfo(dbPath).isSymLink()) {
    db.create(dbPath, recordingSchema());
  }
  return dbPath;
}

QString dateTimeText(const QDateTime& local) {
  const QDate d = local.date();
  const QTime t = local.time();
  QString text = QStringLiteral("%1年%2月%3日").arg(d.year()).arg(d.month()).arg(d.day());
  if (t.second() != 0) {
    text += QStringLiteral("%1时%2分%3秒").arg(t.hour()).arg(t.minute()).arg(t.second());
  } else if (t.minute() != 0) {
    text += QStringLiteral("%1时%2分").arg(t.hour()).arg(t.minute());
  } else if (t.hour() != 0) {
    text += QStringLiteral("%1时").arg(t.hour());
  }
  return text;
}

std::optional<QDateTime> parseDateTimeText(QByteArrayView utf8) {
  // Year, month and day, then hour, minute and second as far as they were written; the marks
  // after the numbers are each three bytes in UTF-8.
  static const QByteArray marks[] = {"年", "月", "日", "时", "分", "秒"};
  int parts[6] = {0, 0, 0, 0, 0, 0};
  const char* at = utf8.data();
  const char* const end = at + utf8.size();
  int count = 0;
  while (at != end && count < 6) {
    const auto [next, ec] = std::from_chars(at, end, parts[count]);
    if (ec != std::errc() || next == at || *at == '-' || *at == '+') return std::nullopt;
    const QByteArray& mark = marks[count];
    if (end - next < mark.size() || std::memcmp(next, mark.constData(), size_t(mark.size())) != 0) {
      return std::nullopt;
    }
    at = next + mark.size();
    ++count;
  }
  if (at != end || count < 3) return std::nullopt;
  const QDate date(parts[0], parts[1], parts[2]);
  const QTime time(parts[3], parts[4], parts[5]);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time);
}

QString numberText(double value) {
  // to_chars in general form with a precision is printf's "%.13g" in the C locale, whatever
  // locale the application has set.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Each row is one record written whole in one transaction, so that a crash or a full disk
// never leaves a row with some of its fields: a first-frame row without its picture would read
// like a quiet row, an alarm row without its duration like a first-frame row.
std::vector<NamedValue> firstFrameRow(const QByteArray& jpeg, const QDateTime& now) {
  return {{kIndicatorField, FieldValue::ofText(kPictureRowMark)},
          {kDateField, FieldValue::ofText(dateTimeText(now))},
          {kPictureField, FieldValue::ofBytes(jpeg)}};
}

std::vector<NamedValue> alarmRow(const QByteArray& jpeg, double elapsedSeconds,
                                 const QDateTime& now) {
  return {{kIndicatorField, FieldValue::ofText(kPictureRowMark)},
          {kDateField, FieldValue::ofText(dateTimeText(now))},
          {kPictureField, FieldValue::ofBytes(jpeg)},
          {kDurationField, FieldValue::ofText(numberText(elapsedSeconds))}};
}

std::vector<NamedValue> quietRow(double elapsedSeconds, const QDateTime& now) {
  return {{kIndicatorField, std::nullopt},
          {kDateField, FieldValue::ofText(dateTimeText(now))},
          {kPictureField, std::nullopt},
          {kDurationField, FieldValue::ofText(numberText(elapsedSeconds))}};
}

bool appendFirstFrameRow(TableDatabase& db, const QByteArray& jpeg, const QDateTime& now) {
  return db.appendRecord(firstFrameRow(jpeg, now));
}

bool appendAlarmRow(TableDatabase& db, const QByteArray& jpeg, double elapsedSeconds,
                    const QDateTime& now) {
  return db.appendRecord(alarmRow(jpeg, elapsedSeconds, now));
}

bool appendQuietRow(TableDatabase& db, double elapsedSeconds, const QDateTime& now) {
  return db.appendRecord(quietRow(elapsedSeconds, now));
}

bool hasRecordingFields(const TableDatabase& db, QString* reason) {
  const std::vector<FieldDef> fields = db.fields();
  if (!db.hasCurrent()) {
    *reason = QString::fromUtf8(TableDatabase::kNoCurrentDatabase);
    return false;
  }
  for (const FieldDef& wanted : recordingSchema()) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const FieldDef& f) {
      return QString::compare(f.name, wanted.name, Qt::CaseInsensitive) == 0;
    });
    if (found == fields.end()) {
      *reason = QStringLiteral("the database has no field %1").arg(wanted.name);
      return false;
    }
    if (found->type != wanted.type) {
      *reason = QStringLiteral("the field %1 of the database is not a %2 field")
                    .arg(wanted.name, wanted.type == FieldType::Bytes ? QStringLiteral("byte")
                                                                      : QStringLiteral("text"));
      return false;
    }
  }
  return true;
}

}  // namespace movarix
