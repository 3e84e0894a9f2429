// The objects found in the records' pictures: the table found beside records.
//   found(record_id, label, score, x, y, width, height)   record_id is the record's row id
// A trigger deletes a record's objects when the record is deleted, in the deleting statement's
// own transaction, whoever deletes it; files without the table are read as having no objects.

#include <algorithm>

#include "recording/table_database.h"
#include "recording/table_database_internal.h"

namespace movarix {

using tabledb::exec;
using tabledb::prepare;
using tabledb::ResetOnExit;
using tabledb::Statement;

namespace {

// Each addFound runs this inside its own transaction, so IF NOT EXISTS makes it a no-op after the
// first time, and a rollback also undoes a table made by the same call. The trigger matches
// old.id, the row id, which is why found stores row ids and not record numbers.
constexpr const char* kMakeFoundTable =
    "CREATE TABLE IF NOT EXISTS found(record_id INTEGER NOT NULL, label TEXT NOT NULL,"
    " score REAL NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL, width INTEGER NOT NULL,"
    " height INTEGER NOT NULL);"
    " CREATE INDEX IF NOT EXISTS found_record ON found(record_id);"
    " CREATE TRIGGER IF NOT EXISTS found_goes_with_record AFTER DELETE ON records"
    " BEGIN DELETE FROM found WHERE record_id = old.id; END;";

// Whether the file has the table (a file no object was noted in has not).
bool hasFoundTable(sqlite3* db, bool* has, QString* error) {
  // On a query failure this returns false and leaves *has as it was; a count other than 1 reads as
  // no table.
  Statement s =
      prepare(db, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='found'", error);
  if (!s) return false;
  if (sqlite3_step(s.get()) != SQLITE_ROW) {
    *error = tabledb::sqliteError(db);
    return false;
  }
  *has = sqlite3_column_int(s.get(), 0) == 1;
  return true;
}

}  // namespace

bool TableDatabase::addFound(int record, const std::vector<FoundInRecord>& objects) {
  impl_->succeed();
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  if (d->readOnly) {
    impl_->fail(QStringLiteral("%1 is open for reading only").arg(d->fullPath));
    return false;
  }
  // Record numbers run from 1 to count; record n is stored as row id offset + n, so with offset
  // 100, record 3 becomes record_id 103.
  if (record < 1 || record > d->count) {
    impl_->fail(QStringLiteral("there is no record %1").arg(record));
    return false;
  }
  // An empty list succeeds without creating the table, so such a file keeps reading as having no
  // objects.
  if (objects.empty()) return true;
  sqlite3* db = d->db.get();
  // The write lock is held for the whole transaction, so a vacuum step on the checkpoint thread
  // cannot run between the inserts.
  std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
  if (!exec(db, "BEGIN IMMEDIATE", &impl_->error)) {
    impl_->errorCode = sqlite3_extended_errcode(db);
    return false;
  }
  bool ok = exec(db, kMakeFoundTable, &impl_->error);
  if (ok) {
    Statement insert = prepare(
        db, "INSERT INTO found(record_id, label, score, x, y, width, height) VALUES(?,?,?,?,?,?,?)",
        &impl_->error);
    ok = bool(insert);
    for (const FoundInRecord& o : objects) {
      if (!ok) break;
      // Declared inside the loop, so each object starts from a reset statement with its bindings
      // cleared.
      ResetOnExit reset(insert.get());
      const QByteArray label = o.label.toUtf8();
      sqlite3_bind_int64(insert.get(), 1, d->offset + record);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not rely on label living
      // on after the bind.
      sqlite3_bind_text(insert.get(), 2, label.constData(), int(label.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert.get(), 3, o.score);
      sqlite3_bind_int(insert.get(), 4, o.x);
      sqlite3_bind_int(insert.get(), 5, o.y);
      sqlite3_bind_int(insert.get(), 6, o.width);
      sqlite3_bind_int(insert.get(), 7, o.height);
      ok = sqlite3_step(insert.get()) == SQLITE_DONE;
      if (!ok) impl_->failSqlite(db);
    }
  }
  // A failed insert has already set the error; only a failed COMMIT sets it here. The rollback's
  // own result is ignored.
  if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (ok) impl_->failSqlite(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool TableDatabase::foundIn(int from, int to, std::vector<FoundInRecord>* objects) {
  impl_->succeed();
  // The list is emptied first, so a caller sees no objects on any failure or empty range.
  objects->clear();
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  sqlite3* db = d->db.get();
  bool has = false;
  if (!hasFoundTable(db, &has, &impl_->error)) return false;
  // The range is clamped to existing records: from 0 and to 50 with 20 records gives 1 to 20, and
  // no records gives an empty result.
  from = std::max(from, 1);
  to = int(std::min<qint64>(to, d->count));
  if (!has || from > to) return true;
  Statement s = prepare(db,
                        "SELECT record_id, label, score, x, y, width, height FROM found"
                        " WHERE record_id BETWEEN ?1 AND ?2 ORDER BY record_id, score DESC",
                        &impl_->error);
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, d->offset + from);
  sqlite3_bind_int64(s.get(), 2, d->offset + to);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    FoundInRecord o;
    // Subtracting the offset turns the stored row id back into the record number the caller uses.
    o.record = int(sqlite3_column_int64(s.get(), 0) - d->offset);
    o.label = QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(s.get(), 1)),
                                sqlite3_column_bytes(s.get(), 1));
    o.score = sqlite3_column_double(s.get(), 2);
    o.x = sqlite3_column_int(s.get(), 3);
    o.y = sqlite3_column_int(s.get(), 4);
    o.width = sqlite3_column_int(s.get(), 5);
    o.height = sqlite3_column_int(s.get(), 6);
    objects->push_back(o);
  }
  // Rows read before a failed step are dropped, not returned in part.
  if (rc != SQLITE_DONE) {
    impl_->failSqlite(db);
    objects->clear();
    return false;
  }
  return true;
}

}  // namespace movarix
