#include "recording/recording_store.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTime>
#include <algorithm>
#include <charconv>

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

QString sqliteTemporaryFolder() {
  for (const char* variable : {"SQLITE_TMPDIR", "TMPDIR"}) {
    const QString folder = qEnvironmentVariable(variable);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  }
  for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"}) {
    if (QFileInfo(QString::fromLatin1(folder)).isDir()) return QString::fromLatin1(folder);
  }
  return QDir::tempPath();
}

ShrinkSetup makeRecordingShrink(TableDatabase& db, const QString& dbPath, const FreeSpace& space,
                                const std::function<void(std::int64_t, std::int64_t)>& progress) {
  ShrinkSetup setup;
  if (!QFileInfo::exists(dbPath) || db.hasCurrent()) return setup;
  const auto mb = [](std::int64_t bytes) {
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
  };
  const auto failed = [&](const QString& why) {
    setup.outcome = ShrinkSetup::Outcome::Failed;
    setup.message =
        QStringLiteral("%1 cannot be made to shrink (%2); it is left as it was and keeps its size")
            .arg(QDir::toNativeSeparators(dbPath), why);
    db.close();
    return setup;
  };
  if (!db.open(dbPath)) return failed(db.errorText());
  setup.bytesBefore = db.fileBytes();
  setup.bytesAfter = setup.bytesBefore;
  if (db.shrinksItself()) {
    db.close();
    return setup;
  }
  if (setup.bytesBefore < 0) return failed(db.errorText());

  // The copy in the temporary folder holds the records; the WAL beside the file holds every
  // page of the new file until the checkpoint at the end copies it over the old one.
  const std::int64_t copyBytes = db.usedBytes();
  const std::int64_t walBytes = setup.bytesBefore;
  const QString folder = QFileInfo(dbPath).absolutePath();
  const QString temporary = sqliteTemporaryFolder();
  const bool sameDisk = QStorageInfo(folder) == QStorageInfo(temporary);
  const std::int64_t neededHere = walBytes + (sameDisk ? copyBytes : 0);
  const std::int64_t freeHere = space.freeBytes(folder);
  const std::int64_t freeThere = sameDisk ? freeHere : space.freeBytes(temporary);
  QString shortOf;
  if (freeHere >= 0 && freeHere < neededHere) {
    shortOf = QStringLiteral("%1 has %2 MB free, the rewrite needs %3 MB")
                  .arg(QDir::toNativeSeparators(folder), mb(freeHere), mb(neededHere));
  } else if (!sameDisk && freeThere >= 0 && freeThere < copyBytes) {
    shortOf = QStringLiteral("the temporary folder %1 has %2 MB free, the rewrite needs %3 MB")
                  .arg(QDir::toNativeSeparators(temporary), mb(freeThere), mb(copyBytes));
  }
  if (!shortOf.isEmpty()) {
    db.close();
    setup.outcome = ShrinkSetup::Outcome::NoRoom;
    setup.message = QStringLiteral(
                        "%1 (%2 MB) cannot be made to shrink to the size limit: %3; it is left "
                        "as it was, and keeps its size while deleted rows make room for new ones")
                        .arg(QDir::toNativeSeparators(dbPath), mb(setup.bytesBefore), shortOf);
    return setup;
  }
  if (!db.makeShrinking(progress)) return failed(db.errorText());
  setup.bytesAfter = db.fileBytes();
  db.close();
  setup.outcome = ShrinkSetup::Outcome::Converted;
  setup.message =
      QStringLiteral("%1 now shrinks to the size limit as old rows go (%2 MB, was %3 MB)")
          .arg(QDir::toNativeSeparators(dbPath), mb(setup.bytesAfter), mb(setup.bytesBefore));
  return setup;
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

std::optional<DateTimeFields> readDateTimeText(QByteArrayView utf8) {
  // The marks after the numbers; each part is checked against its range as it is read.
  static const QByteArray marks[] = {"年", "月", "日", "时", "分", "秒"};
  static constexpr int kLargest[] = {9999, 12, 31, 23, 59, 59};
  int parts[6] = {0, 0, 0, 0, 0, 0};
  qsizetype at = 0;
  int count = 0;
  while (at != utf8.size() && count < 6) {
    // At most nine digits, so that the value cannot overflow before the range is checked.
    const qsizetype begin = at;
    std::int64_t value = 0;
    while (at < utf8.size() && at - begin < 9 && utf8[at] >= '0' && utf8[at] <= '9') {
      value = value * 10 + (utf8[at] - '0');
      ++at;
    }
    if (at == begin || value > kLargest[count] || !utf8.sliced(at).startsWith(marks[count])) {
      return std::nullopt;
    }
    at += marks[count].size();
    parts[count++] = int(value);
  }
  if (at != utf8.size() || count < 3) return std::nullopt;
  // QDate knows the calendar (month lengths, leap years); it has no year 0.
  if (parts[0] < 1 || !QDate(parts[0], parts[1], parts[2]).isValid()) return std::nullopt;
  return DateTimeFields{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

std::optional<QDateTime> parseDateTimeText(QByteArrayView utf8) {
  const std::optional<DateTimeFields> f = readDateTimeText(utf8);
  if (!f) return std::nullopt;
  return QDateTime(QDate(f->year, f->month, f->day), QTime(f->hour, f->minute, f->second));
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
