#pragma once
// The recording store: where the recording database lives, its schema, the three kinds of row
// the detection tick appends and the text forms stored in them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "recording/table_database.h"
#include "runtime/free_space.h"

namespace movarix {

// The recording schema's field names, and the indicator of a row that carries a picture.
inline const QString kIndicatorField = QStringLiteral("指示");
inline const QString kDateField = QStringLiteral("日期");
inline const QString kPictureField = QStringLiteral("内容");
inline const QString kDurationField = QStringLiteral("时长");
inline const QString kPictureRowMark = QStringLiteral("1");

// "<runDir>/录像/" and "<runDir>/录像/录像.edb".
QString recordDirFor(const QString& runDir);
QString dbPathFor(const QString& runDir);

// 指示 text 20, 日期 text 100, 内容 bytes, 时长 text 20, in this order.
std::vector<FieldDef> recordingSchema();

// Creates the recording folder under runDir (one level) and, when no file is at the database
// path, a database with the recording schema; returns the database path. Failures are quiet
// (recording then says why when it starts); a file already there is left as is.
QString prepareRecordingStore(const QString& runDir, TableDatabase& db);

// What makeRecordingShrink did.
struct ShrinkSetup {
  enum class Outcome {
    AlreadyShrinks,  // a newer file, or no file at dbPath yet: nothing to do
    Converted,       // rewritten; every record kept
    NoRoom,          // not enough free space for the rewrite: left as it was
    Failed,          // the file could not be opened or rewritten: left as it was
  };
  Outcome outcome = Outcome::AlreadyShrinks;
  // One line for the terminal saying what happened and why; empty for AlreadyShrinks.
  QString message;
  std::int64_t bytesBefore = 0;  // the file's pages before and after
  std::int64_t bytesAfter = 0;
};

// For a size limit on the recording: rewrites the recording database at dbPath, when it is a
// file made before files shrank themselves, so that it gives the room of deleted rows back to
// the file system (TableDatabase::makeShrinking). Only while nothing records into it: db must
// have nothing current, and is left so. Checks first that the file system of the database, and
// the one of SQLite's temporary folder, have room for the rewrite (see makeShrinking); where
// they do not, the file is left as it was and the message says how much is needed. progress
// as makeShrinking's.
ShrinkSetup makeRecordingShrink(TableDatabase& db, const QString& dbPath, const FreeSpace& space,
                                const std::function<void(std::int64_t, std::int64_t)>& progress);

// The folder where SQLite puts the temporary copy of a rewrite: the first folder of
// SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp and /tmp that exists, as SQLite's Unix build looks
// for it; the system's temporary folder elsewhere.
QString sqliteTemporaryFolder();

// 2024年3月5日14时7分9秒, dropping trailing zero parts (see the .cpp).
QString dateTimeText(const QDateTime& local);

// The parts of a 日期 text, as written: a date of years 1 to 9999 of the Gregorian calendar and
// a time of day.
struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// The one reader of the 日期 text, for every part of the program that judges a row by its date:
// year, month and day, then hour, minute and second as far as they were written, each a run of
// decimal digits followed by its mark. nullopt for a text of any other form, or with a date or
// a time that does not exist (year 0 among them).
std::optional<DateTimeFields> readDateTimeText(QByteArrayView utf8);
// The local time a text of dateTimeText stands for; nullopt where readDateTimeText gives none.
std::optional<QDateTime> parseDateTimeText(QByteArrayView utf8);
// printf "%.13g".
QString numberText(double value);

// The values of the three kinds of row, made once so that a row refused by a passing lock is
// written later exactly as it was meant.
std::vector<NamedValue> firstFrameRow(const QByteArray& jpeg, const QDateTime& now);
std::vector<NamedValue> alarmRow(const QByteArray& jpeg, double elapsedSeconds,
                                 const QDateTime& now);
std::vector<NamedValue> quietRow(double elapsedSeconds, const QDateTime& now);

// Each appends one row to the current database as one record written in one transaction, and
// leaves the position on it. false: no part of the row was written; db.failure() tells a lock
// held by another program (worth retrying at the next tick) from other failures.
bool appendFirstFrameRow(TableDatabase& db, const QByteArray& jpeg, const QDateTime& now);
bool appendAlarmRow(TableDatabase& db, const QByteArray& jpeg, double elapsedSeconds,
                    const QDateTime& now);
bool appendQuietRow(TableDatabase& db, double elapsedSeconds, const QDateTime& now);

// Whether the current database has the four recording fields with their types (other fields
// may be there too; names compare without regard to case). false, with the reason in *reason,
// when one is missing or has another type, or nothing is current. Reads nothing from the file.
bool hasRecordingFields(const TableDatabase& db, QString* reason);

}  // namespace movarix
