// The table database's files and connections: creating a file, the checks a file passes before
// SQLite touches it, opening and closing, and how each connection is set up. The record cursor,
// the range reads and the checkpoint thread are in table_database_*.cpp beside this file.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "recording/table_database_internal.h"

namespace movarix {
namespace tabledb {
namespace {

// File layout. A table database is an SQLite file in WAL mode that carries its own application
// id and format version in the SQLite header, so that a file can be recognised from its first
// 100 bytes before SQLite touches it:
//   fields(position, name, type, max_length, indexed)  the field definitions, 1-based order
//   records(id, f1 … fN)                                one row per record, in id order
// Record number n is the row with id min(id) - 1 + n: deleting the oldest rows renumbers the
// rest from 1, while ids are never given twice. A new row takes the largest id plus one; a
// deletion that leaves no row notes the largest id in SQLite's sqlite_sequence table, and the
// first row after it takes the one after that. Files made before declared records
// AUTOINCREMENT, which has SQLite note every new id there, a page written at every commit;
// they are read and written the same way.
// Column fK holds field K. An empty value is stored as NULL, which keeps quiet rows small and
// lets a partial index cover only the non-empty values of an indexed field.
constexpr std::uint32_t kApplicationId = 0x4D565442;  // "MVTB"
constexpr int kFormatVersion = 1;
// The page size of new files (files made with another size keep theirs).
constexpr int kPageSize = 512;
constexpr int kMaxNameBytes = 16;
constexpr int kMinTextLength = 1;
constexpr int kMaxTextLength = 1024;
// Writers wait this long for another connection (the rows tool, say) before giving up.
constexpr int kBusyTimeoutMs = 250;

bool isKnownType(FieldType t) {
  return t == FieldType::Text || t == FieldType::Bytes || t == FieldType::Number;
}

bool checkFieldDefs(const std::vector<FieldDef>& fields, QString* error) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    const qsizetype nameBytes = f.name.toUtf8().size();
    if (nameBytes == 0 || nameBytes > kMaxNameBytes) {
      *error = QStringLiteral("field name \"%1\" is empty or longer than %2 bytes")
                   .arg(f.name)
                   .arg(kMaxNameBytes);
      return false;
    }
    if (!isKnownType(f.type)) {
      *error = QStringLiteral("field \"%1\" has an unknown type").arg(f.name);
      return false;
    }
    if (f.type == FieldType::Text &&
        (f.maxLength < kMinTextLength || f.maxLength > kMaxTextLength)) {
      *error = QStringLiteral("text field \"%1\" has a maximum length outside %2 to %3 bytes")
                   .arg(f.name)
                   .arg(kMinTextLength)
                   .arg(kMaxTextLength);
      return false;
    }
    if (f.indexed && f.type != FieldType::Text) {
      *error = QStringLiteral("field \"%1\" is indexed but not a text field").arg(f.name);
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (QString::compare(fields[j].name, f.name, Qt::CaseInsensitive) == 0) {
        *error = QStringLiteral("field name \"%1\" appears twice").arg(f.name);
        return false;
      }
    }
  }
  return true;
}

QString fullPathOf(const QString& path) {
  if (path.isEmpty()) return {};
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::uint32_t bigEndian32(const QByteArray& b, int at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) |
         (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

bool hasNonEmpty(const QString& path) {
  const QFileInfo file(path);
  return file.exists() && file.size() > 0;
}

// A WAL with pages in it is part of the database: the main file alone may then be behind it,
// or even shorter than its own header says when a checkpoint was cut short. The same holds for
// a rollback journal that another tool left when it was stopped halfway.
bool journalHasPages(const QString& path) {
  return hasNonEmpty(path + QStringLiteral("-wal")) ||
         hasNonEmpty(path + QStringLiteral("-journal"));
}

// Looks at the 100-byte SQLite header without involving SQLite: only a file that carries this
// format's marker and is as long as its header says is handed to SQLite. Any other file (text,
// another program's SQLite file, a truncated copy) is refused untouched, and no journal is
// ever created beside it. A file of ours that another SQLite client switched to a rollback
// journal is still ours; the writer switches it back to WAL.
bool checkHeader(const QString& path, QString* error) {
  QFile file(path);
  const QFileInfo info(path);
  if (!info.isFile()) {
    *error = QStringLiteral("no database file at %1").arg(path);
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  const QByteArray h = file.read(100);
  const qint64 fileSize = file.size();
  file.close();
  static const char kMagic[] = "SQLite format 3";  // 16 bytes with its terminating zero
  if (h.size() < 100 || std::memcmp(h.constData(), kMagic, sizeof kMagic) != 0) {
    *error = QStringLiteral("%1 is not a table database").arg(path);
    return false;
  }
  std::uint32_t pageSize = (std::uint32_t(std::uint8_t(h[16])) << 8) | std::uint8_t(h[17]);
  if (pageSize == 1) pageSize = 65536;
  const bool pageSizeOk = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
  const bool journalKnown = (h[18] == 1 || h[18] == 2) && h[18] == h[19];
  if (!pageSizeOk || !journalKnown || bigEndian32(h, 68) != kApplicationId ||
      bigEndian32(h, 60) != std::uint32_t(kFormatVersion)) {
    *error = QStringLiteral("%1 is not a table database").arg(path);
    return false;
  }
  // A checkpoint writes page 1, with the new size, before the pages that extend the file; if
  // it was cut short, the WAL still holds every page and SQLite completes the file. Only a
  // file without a journal must be as long as its header says.
  const std::uint32_t pages = bigEndian32(h, 28);
  const bool pagesValid = pages != 0 && bigEndian32(h, 92) == bigEndian32(h, 24);
  if (!journalHasPages(path) &&
      (fileSize % pageSize != 0 || (pagesValid && fileSize < qint64(pages) * pageSize))) {
    *error = QStringLiteral("%1 is truncated").arg(path);
    return false;
  }
  return true;
}

}  // namespace

bool exec(sqlite3* db, const char* sql, QString* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = message ? QString::fromUtf8(message) : sqliteError(db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

Statement prepare(sqlite3* db, const QByteArray& sql, QString* error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                         nullptr) != SQLITE_OK) {
    *error = sqliteError(db);
    sqlite3_finalize(s);
    return nullptr;
  }
  return Statement(s);
}

bool readIdRange(sqlite3* db, qint64* offset, qint64* count, QString* error) {
  // Two subqueries: each of min and max alone is one step down the table's b-tree, while both
  // in one query scan every row.
  Statement s =
      prepare(db, "SELECT (SELECT min(id) FROM records), (SELECT max(id) FROM records)", error);
  if (!s) return false;
  if (sqlite3_step(s.get()) != SQLITE_ROW) {
    *error = sqliteError(db);
    return false;
  }
  const bool empty = sqlite3_column_type(s.get(), 0) == SQLITE_NULL;
  const qint64 minId = sqlite3_column_int64(s.get(), 0);
  const qint64 maxId = sqlite3_column_int64(s.get(), 1);
  s.reset();
  if (empty) {
    *count = 0;
    *offset = 0;
    s = prepare(db, "SELECT seq FROM sqlite_sequence WHERE name='records'", error);
    if (!s) return false;
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      *offset = std::max<qint64>(sqlite3_column_int64(s.get(), 0), 0);
    } else if (rc != SQLITE_DONE) {
      *error = sqliteError(db);
      return false;
    }
    return true;
  }
  if (minId < 1 || maxId - minId + 1 > kMaxRecords) {
    *error = QStringLiteral("the record numbers are out of range");
    return false;
  }
  *offset = minId - 1;
  *count = maxId - *offset;
  return true;
}

Connection openConnection(const QString& path, Access access, QString* error) {
  QByteArray name = path.toUtf8();
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (access) {
    case Access::Create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Access::Write:
      // No SQLITE_OPEN_CREATE: a file that vanished meanwhile is not made anew.
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Access::ReadOnly:
      // readonly_shm: the -shm is opened read-only too, so that a reader after a crash builds
      // its index of the WAL in its own memory instead of rewriting the file's.
      name = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&readonly_shm=1";
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
    case Access::Immutable:
      name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    *error = raw ? sqliteError(raw) : QStringLiteral("out of memory");
    return nullptr;
  }
  sqlite3_extended_result_codes(raw, 1);
  if (access == Access::Write || access == Access::ReadOnly) {
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  }
  // WAL with synchronous NORMAL: a committed change survives a crash of the program; only a
  // power cut can take back the last moments, never the file. A new file is written with full
  // syncs, in rollback-journal mode until it is complete.
  const char* sync = access == Access::Create  ? "PRAGMA synchronous=FULL"
                     : access == Access::Write ? "PRAGMA synchronous=NORMAL"
                                               : nullptr;
  if (sync && !exec(raw, sync, error)) return nullptr;
  // Debian's SQLite overwrites every freed page with zeros by default, which made deleting a
  // picture of 20 KB write its forty freed pages to the WAL again (1.5 ms a picture row).
  // FAST still clears what is deleted from the pages a deletion writes anyway, and leaves a
  // freed page as it is until a later row reuses it.
  if (access == Access::Write && !exec(raw, "PRAGMA secure_delete=FAST", error)) return nullptr;
  // A WAL that grew past this (giving back many pages at once writes several frames for each)
  // is cut back to it when it starts over; the checkpoints keep it under about 0.5 MB besides.
  if (access == Access::Write && !exec(raw, "PRAGMA journal_size_limit=1048576", error))
    return nullptr;
  return db;
}

namespace {

// Reads and checks the field definitions and the shape of the records table.
bool loadFields(sqlite3* db, std::vector<FieldDef>* fields, QString* error) {
  fields->clear();
  Statement s = prepare(
      db, "SELECT position, name, type, max_length, indexed FROM fields ORDER BY position", error);
  if (!s) return false;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    FieldDef f;
    const auto* name = static_cast<const char*>(sqlite3_column_blob(s.get(), 1));
    f.name = QString::fromUtf8(name, sqlite3_column_bytes(s.get(), 1));
    f.type = static_cast<FieldType>(sqlite3_column_int(s.get(), 2));
    f.maxLength = sqlite3_column_int(s.get(), 3);
    f.indexed = sqlite3_column_int(s.get(), 4) != 0;
    if (sqlite3_column_int64(s.get(), 0) != qint64(fields->size()) + 1) {
      *error = QStringLiteral("the field table is damaged");
      return false;
    }
    fields->push_back(f);
  }
  if (rc != SQLITE_DONE) {
    *error = sqliteError(db);
    return false;
  }
  if (!checkFieldDefs(*fields, error)) return false;

  // The records table must have exactly id, f1 … fN.
  s = prepare(db, "SELECT name, pk FROM pragma_table_info('records')", error);
  if (!s) return false;
  size_t column = 0;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const QByteArray name(static_cast<const char*>(sqlite3_column_blob(s.get(), 0)),
                          sqlite3_column_bytes(s.get(), 0));
    const QByteArray expected = column == 0 ? QByteArray("id") : columnOf(column - 1);
    if (name != expected || (column == 0) != (sqlite3_column_int(s.get(), 1) == 1)) {
      *error = QStringLiteral("the record table does not match the field table");
      return false;
    }
    ++column;
  }
  if (rc != SQLITE_DONE || column != fields->size() + 1) {
    *error = rc != SQLITE_DONE ? sqliteError(db)
                               : QStringLiteral("the record table does not match the field table");
    return false;
  }

  // Every indexed field has its index.
  s = prepare(db, "SELECT count(*) FROM sqlite_schema WHERE type='index' AND name=?1", error);
  if (!s) return false;
  for (size_t i = 0; i < fields->size(); ++i) {
    if (!(*fields)[i].indexed) continue;
    const QByteArray name = indexNameOf(i);
    ResetOnExit reset(s.get());
    sqlite3_bind_text(s.get(), 1, name.constData(), int(name.size()), SQLITE_STATIC);
    if (sqlite3_step(s.get()) != SQLITE_ROW || sqlite3_column_int(s.get(), 0) != 1) {
      *error = QStringLiteral("the index of field \"%1\" is missing").arg((*fields)[i].name);
      return false;
    }
  }
  return true;
}

constexpr int kAutoVacuumIncremental = 2;

// PRAGMA auto_vacuum: 0 none, 1 full, 2 incremental; -1 when it cannot be read.
int readAutoVacuum(sqlite3* db) {
  QString ignored;
  Statement s = prepare(db, "PRAGMA auto_vacuum", &ignored);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(s.get(), 0);
}

// The pages on SQLite's free list; 0 when that cannot be read.
std::int64_t freePages(sqlite3* db) {
  QString ignored;
  Statement s = prepare(db, "PRAGMA freelist_count", &ignored);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(s.get(), 0);
}

// A read-only look at the main file that cannot change it: immutable=1 takes no locks and
// creates no -wal or -shm file. It reads only pages that never change after the file was
// made (the schema and the field table), so a writer in another process cannot disturb it.
bool verifyImmutable(const QString& path, QString* error) {
  Connection db = openConnection(path, Access::Immutable, error);
  if (!db) return false;
  std::vector<FieldDef> fields;
  return loadFields(db.get(), &fields, error);
}

}  // namespace
}  // namespace tabledb

using namespace tabledb;  // the names the parts of the table database share

bool TableDatabase::Impl::isOpen(const QString& fullPath, const QString& canonicalPath) const {
  return std::any_of(open.begin(), open.end(), [&](const std::unique_ptr<Database>& d) {
    return QString::compare(d->fullPath, fullPath, Qt::CaseInsensitive) == 0 ||
           (!canonicalPath.isEmpty() &&
            QString::compare(d->canonicalPath, canonicalPath, Qt::CaseInsensitive) == 0);
  });
}

// Builds a complete database at path, a file no one else uses. Written in rollback-journal mode
// with full syncs and switched to WAL at the end, so that the main file alone holds everything
// when the connection closes.
bool TableDatabase::Impl::buildFile(const QString& path, const std::vector<FieldDef>& fields) {
  Connection db = openConnection(path, Access::Create, &error);
  if (!db) return false;
  // Small pages: every row is its own commit, and a commit writes each page it touches to
  // the WAL in full. A quiet row is some fifty bytes, so with 4 KB pages the WAL took about
  // forty times the bytes kept; pictures fill their pages either way.
  // auto_vacuum takes effect only before the first table exists; INCREMENTAL keeps a map of
  // each page's parent, so that free pages can be given back later in small steps.
  // Records are not AUTOINCREMENT, which would rewrite the page of sqlite_sequence at every
  // row (a quarter of the bytes written for a minute of recording); fields is, only so that
  // the file has sqlite_sequence for the largest id when every row is deleted (see above),
  // where earlier versions of the program look for it too.
  QByteArray sql = "PRAGMA page_size=" + QByteArray::number(kPageSize) +
                   "; PRAGMA auto_vacuum=INCREMENTAL"
                   "; PRAGMA application_id=" +
                   QByteArray::number(kApplicationId) +
                   "; PRAGMA user_version=" + QByteArray::number(kFormatVersion) +
                   "; BEGIN;"
                   " CREATE TABLE fields(position INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " name TEXT NOT NULL, type INTEGER NOT NULL, max_length INTEGER NOT NULL,"
                   " indexed INTEGER NOT NULL);"
                   " CREATE TABLE records(id INTEGER PRIMARY KEY";
  for (size_t i = 0; i < fields.size(); ++i) sql += ", " + columnOf(i);
  sql += ");";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].indexed) continue;
    sql += " CREATE INDEX " + indexNameOf(i) + " ON records(" + columnOf(i) + ") WHERE " +
           columnOf(i) + " IS NOT NULL;";
  }
  if (!exec(db.get(), sql.constData(), &error)) return false;

  Statement insert = prepare(
      db.get(), "INSERT INTO fields(position, name, type, max_length, indexed) VALUES(?,?,?,?,?)",
      &error);
  if (!insert) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    const QByteArray name = f.name.toUtf8();
    ResetOnExit reset(insert.get());
    sqlite3_bind_int64(insert.get(), 1, qint64(i) + 1);
    sqlite3_bind_text(insert.get(), 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert.get(), 3, static_cast<int>(f.type));
    sqlite3_bind_int(insert.get(), 4, f.maxLength);
    sqlite3_bind_int(insert.get(), 5, f.indexed ? 1 : 0);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
      failSqlite(db.get());
      return false;
    }
  }
  insert.reset();
  if (!exec(db.get(), "COMMIT; PRAGMA journal_mode=WAL;", &error)) return false;
  // Closing checkpoints the (empty) WAL and removes it together with the -shm file.
  if (sqlite3_close(db.release()) != SQLITE_OK) {
    fail(QStringLiteral("closing the new database failed"));
    return false;
  }
  return true;
}

std::unique_ptr<TableDatabase::Impl::Database> TableDatabase::Impl::openFile(
    const QString& fullPath, bool readOnly) {
  // The look through immutable=1 sees the main file only, so it is left out when a journal
  // holds pages; the connection below reads both and checks the same things.
  const bool journal = journalHasPages(fullPath);
  if (!checkHeader(fullPath, &error) || (!journal && !verifyImmutable(fullPath, &error))) {
    return nullptr;
  }

  auto d = std::make_unique<Database>();
  d->fullPath = fullPath;
  d->canonicalPath = QFileInfo(fullPath).canonicalFilePath();
  d->readOnly = readOnly;
  Access access = Access::Write;
  if (readOnly) {
    // Without a WAL nothing is to be read beside the main file, and immutable=1 then needs
    // neither locks nor a -shm file (a read-only folder or file system is fine). A WAL is read
    // through its -shm, which a writer (or a crash) left there.
    const bool wal = QFileInfo::exists(fullPath + QStringLiteral("-wal"));
    const bool shm = QFileInfo::exists(fullPath + QStringLiteral("-shm"));
    if (hasNonEmpty(fullPath + QStringLiteral("-journal"))) {
      fail(QStringLiteral("%1 has an unfinished rollback journal, which only a writer can undo")
               .arg(fullPath));
      return nullptr;
    }
    if (hasNonEmpty(fullPath + QStringLiteral("-wal")) && !shm) {
      fail(QStringLiteral(
               "%1 has a WAL without its -shm file; reading it would create one beside it")
               .arg(fullPath));
      return nullptr;
    }
    access = wal && shm ? Access::ReadOnly : Access::Immutable;
  }
  d->db = openConnection(fullPath, access, &error);
  if (!d->db) return nullptr;
  sqlite3* db = d->db.get();
  std::vector<FieldDef> defs;
  if (!loadFields(db, &defs, &error) || !readIdRange(db, &d->offset, &d->count, &error))
    return nullptr;
  if (!readOnly) {
    // Another SQLite client may have switched the file to a rollback journal; the file is
    // still one of ours (header and schema were checked above) and the writer switches it
    // back, which is the first change it makes to the file.
    Statement mode = prepare(db, "PRAGMA journal_mode=WAL", &error);
    if (!mode) return nullptr;
    if (sqlite3_step(mode.get()) != SQLITE_ROW) {
      failSqlite(db);
      return nullptr;
    }
    if (qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") != 0) {
      fail(QStringLiteral("%1 cannot be switched to WAL mode").arg(fullPath));
      return nullptr;
    }
  }
  d->shrinks = readAutoVacuum(db) == kAutoVacuumIncremental;
  if (!readOnly && d->checkpointer.start(fullPath)) {
    sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_wal_hook(db, &Checkpointer::onCommit, &d->checkpointer);
  }

  // A row takes the largest id plus one (id NULL), or when the table is empty the one after
  // the largest id a deletion noted, so that no id is given twice.
  const QByteArray nextId =
      "(SELECT seq + 1 FROM sqlite_sequence WHERE name='records'"
      " AND NOT EXISTS (SELECT 1 FROM records))";
  d->insert = prepare(db, "INSERT INTO records(id) VALUES(" + nextId + ")", &error);
  if (!d->insert) return nullptr;
  QByteArray columns;
  QByteArray parameters;
  d->fields.reserve(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    Field f;
    f.def = defs[i];
    const QByteArray column = columnOf(i);
    f.update = prepare(db, "UPDATE records SET " + column + "=?1 WHERE id=?2", &error);
    f.select = prepare(db, "SELECT " + column + " FROM records WHERE id=?1", &error);
    if (!f.update || !f.select) return nullptr;
    d->fields.push_back(std::move(f));
    columns += (i ? ", " : "") + column;
    parameters += (i ? ", ?" : "?") + QByteArray::number(qulonglong(i + 1));
  }
  if (!defs.empty()) {
    d->append = prepare(
        db, "INSERT INTO records(id, " + columns + ") VALUES(" + nextId + ", " + parameters + ")",
        &error);
    if (!d->append) return nullptr;
  }
  d->position = 1;
  // Pages a crash left on the free list go back as soon as the writer is there.
  if (!readOnly && d->shrinks && d->checkpointer.running() && freePages(db) > 0) {
    d->checkpointer.requestVacuum();
  }
  return d;
}

bool TableDatabase::Impl::openAs(const QString& path, bool readOnly) {
  succeed();
  const QString full = fullPathOf(path);
  if (full.isEmpty()) {
    fail(QStringLiteral("no path given"));
    return false;
  }
  if (isOpen(full, QFileInfo(full).canonicalFilePath())) {
    fail(QStringLiteral("%1 is already open").arg(full));
    return false;
  }
  errorCode = SQLITE_ERROR;  // the checks below set only the text
  std::unique_ptr<Database> d = openFile(full, readOnly);
  if (!d) return false;
  succeed();
  current = d.get();
  open.push_back(std::move(d));
  return true;
}

TableDatabase::TableDatabase() : impl_(std::make_unique<Impl>()) {}
TableDatabase::~TableDatabase() = default;

bool TableDatabase::create(const QString& path, const std::vector<FieldDef>& fields) {
  impl_->succeed();
  impl_->errorCode = SQLITE_ERROR;  // the checks below set only the text
  if (!checkFieldDefs(fields, &impl_->error)) return false;
  const QString target = fullPathOf(path);
  if (target.isEmpty()) {
    impl_->fail(QStringLiteral("no path given"));
    return false;
  }
  // Replacing a database that is open here would pull the file from under its connection.
  if (impl_->isOpen(target, QFileInfo(target).canonicalFilePath())) {
    impl_->fail(QStringLiteral("%1 is open").arg(target));
    return false;
  }
  const QFileInfo targetInfo(target);
  if (!targetInfo.dir().exists()) {
    impl_->fail(QStringLiteral("the folder of %1 does not exist").arg(target));
    return false;
  }
  if (targetInfo.isDir()) {
    impl_->fail(QStringLiteral("%1 is a folder").arg(target));
    return false;
  }

  // The new file is built beside the target and renamed into place, so the target is never a
  // half-written database.
  QString temp;
  do {
    temp = target + QStringLiteral(".new-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                  QLatin1Char('0'));
  } while (QFileInfo::exists(temp));
  const auto removeTemp = [&temp] {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(temp + suffix);
  };
  if (!impl_->buildFile(temp, fields)) {
    removeTemp();
    return false;
  }
  // A journal left by the file being replaced would be read as belonging to the new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const QString stale = target + suffix;
    if (QFileInfo::exists(stale) && !QFile::remove(stale)) {
      impl_->fail(QStringLiteral("cannot remove %1").arg(stale));
      removeTemp();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                          std::filesystem::path(target.toStdU16String()), ec);
  if (ec) {
    impl_->fail(QString::fromStdString(ec.message()));
    removeTemp();
    return false;
  }
  return true;
}

bool TableDatabase::open(const QString& path) { return impl_->openAs(path, false); }

bool TableDatabase::openReadOnly(const QString& path) { return impl_->openAs(path, true); }

void TableDatabase::close() {
  if (!impl_->current) return;
  auto it = std::find_if(impl_->open.begin(), impl_->open.end(),
                         [this](const auto& d) { return d.get() == impl_->current; });
  impl_->current = nullptr;
  if (it != impl_->open.end()) impl_->open.erase(it);
}

std::int64_t TableDatabase::Impl::queryNumber(const char* sql) {
  succeed();
  Database* d = currentForUse();
  if (!d) return -1;
  Statement s = prepare(d->db.get(), sql, &error);
  if (!s) return -1;
  if (sqlite3_step(s.get()) != SQLITE_ROW) {
    failSqlite(d->db.get());
    return -1;
  }
  return sqlite3_column_int64(s.get(), 0);
}

std::int64_t TableDatabase::usedBytes() {
  return impl_->queryNumber(
      "SELECT (p.page_count - f.freelist_count) * s.page_size FROM "
      "pragma_page_count() p, pragma_freelist_count() f, pragma_page_size() s");
}

std::int64_t TableDatabase::fileBytes() {
  return impl_->queryNumber(
      "SELECT p.page_count * s.page_size FROM pragma_page_count() p, pragma_page_size() s");
}

void TableDatabase::settle() {
  if (impl_->current) impl_->current->checkpointer.waitIdle();
}

bool TableDatabase::shrinksItself() const { return impl_->current && impl_->current->shrinks; }

namespace {

// What the progress handler of makeShrinking follows.
struct ShrinkProgress {
  sqlite3* db = nullptr;
  const std::function<void(std::int64_t, std::int64_t)>* report = nullptr;
  std::int64_t firstMisses = 0;
  std::int64_t total = 0;
};

std::int64_t cacheMisses(sqlite3* db) {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
  return current;
}

int reportShrinkProgress(void* data) {
  auto* p = static_cast<ShrinkProgress*>(data);
  const std::int64_t done = cacheMisses(p->db) - p->firstMisses;
  (*p->report)(std::min(done, p->total - 1), p->total);
  return 0;  // never interrupts
}

}  // namespace

bool TableDatabase::makeShrinking(
    const std::function<void(std::int64_t done, std::int64_t total)>& progress) {
  impl_->succeed();
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  if (d->shrinks) return true;
  if (d->readOnly) {
    impl_->fail(QStringLiteral("%1 is open for reading only").arg(d->fullPath));
    return false;
  }
  sqlite3* db = d->db.get();
  Statement count = prepare(db, "PRAGMA page_count", &impl_->error);
  if (!count) return false;
  if (sqlite3_step(count.get()) != SQLITE_ROW) {
    impl_->failSqlite(db);
    return false;
  }
  const std::int64_t pages = sqlite3_column_int64(count.get(), 0);
  count.reset();
  // VACUUM reads every page of the file into its copy and then copies the copy back; the
  // first half runs SQLite's virtual machine, which calls the progress handler, and each page
  // it reads is a miss of the page cache. The second half is a plain page copy without calls.
  ShrinkProgress watch{db, &progress, cacheMisses(db), std::max<std::int64_t>(pages, 2)};
  if (progress) sqlite3_progress_handler(db, 1000, &reportShrinkProgress, &watch);
  bool ok;
  {
    std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
    // The new auto_vacuum mode is only noted by the pragma; VACUUM rewrites the file with it.
    ok = exec(db, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM", &impl_->error);
  }
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (!ok) {
    impl_->errorCode = sqlite3_extended_errcode(db);
    QString ignored;  // the mode noted for a later VACUUM is taken back
    exec(db, "PRAGMA auto_vacuum=NONE", &ignored);
    return false;
  }
  d->shrinks = readAutoVacuum(db) == kAutoVacuumIncremental;
  if (!d->shrinks) {
    impl_->fail(QStringLiteral("%1 did not take the new page layout").arg(d->fullPath));
    return false;
  }
  return true;
}

std::vector<FieldDef> TableDatabase::fields() const {
  std::vector<FieldDef> defs;
  if (!impl_->current) return defs;
  for (const Impl::Field& f : impl_->current->fields) defs.push_back(f.def);
  return defs;
}

bool TableDatabase::hasCurrent() const { return impl_->current != nullptr; }

QString TableDatabase::errorText() const { return impl_->error; }

TableDatabase::Failure TableDatabase::failure() const {
  if (impl_->error.isEmpty()) return Failure::None;
  const int primary = impl_->errorCode & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? Failure::Locked : Failure::Other;
}

bool TableDatabase::fileInPlace() {
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  // SQLite compares the open file with what its name leads to now (one fstat and one stat):
  // deleted, renamed, or its folder removed or renamed all count as moved.
  int moved = 0;
  const int rc = sqlite3_file_control(d->db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (rc != SQLITE_OK) {
    impl_->failSqlite(d->db.get());
    return false;
  }
  if (moved) {
    impl_->fail(QStringLiteral("%1 was deleted or moved").arg(d->fullPath));
    return false;
  }
  return true;
}

}  // namespace movarix
