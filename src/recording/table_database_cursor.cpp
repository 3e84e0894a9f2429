// The table database's record cursor: the position, and reading, appending, writing and
// deleting records.

#include <algorithm>

#include "recording/table_database_internal.h"

namespace movarix {
namespace {

FieldValue emptyValue(FieldType t) {
  switch (t) {
    case FieldType::Bytes:
      return FieldValue::ofBytes({});
    case FieldType::Number:
      return FieldValue::ofNumber(0);
    case FieldType::Text:
      break;
  }
  return FieldValue::ofText({});
}

// The first maxBytes bytes of text in UTF-8, shortened further so that no character is cut.
QByteArray utf8Prefix(const QString& text, int maxBytes) {
  QByteArray bytes = text.toUtf8();
  if (bytes.size() <= maxBytes) return bytes;
  qsizetype end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.truncate(end);
  return bytes;
}

}  // namespace

using namespace tabledb;  // the names the parts of the table database share

// Checks that a writer may append to the current database; sets the error when not.
TableDatabase::Impl::Database* TableDatabase::Impl::appendable() {
  Database* d = currentForUse();
  if (!d) return nullptr;
  if (d->readOnly) {
    fail(QStringLiteral("%1 is open for reading only").arg(d->fullPath));
    return nullptr;
  }
  if (d->count >= kMaxRecords) {
    fail(QStringLiteral("the database is full"));
    return nullptr;
  }
  return d;
}

// Binds value as field f's content at parameter index; keep holds the bytes until the step.
bool TableDatabase::Impl::bindValue(sqlite3_stmt* s, int index, const Field& f,
                                    const std::optional<FieldValue>& value, QByteArray& keep) {
  if (value && value->type != f.def.type) {
    fail(QStringLiteral("the value does not suit field \"%1\"").arg(f.def.name));
    return false;
  }
  if (!value) {
    sqlite3_bind_null(s, index);
  } else if (value->type == FieldType::Text) {
    keep = utf8Prefix(value->text, f.def.maxLength);
    if (keep.isEmpty()) {
      sqlite3_bind_null(s, index);
    } else {
      sqlite3_bind_text(s, index, keep.constData(), int(keep.size()), SQLITE_STATIC);
    }
  } else if (value->type == FieldType::Bytes) {
    keep = value->bytes;
    if (keep.isEmpty()) {
      sqlite3_bind_null(s, index);
    } else {
      sqlite3_bind_blob64(s, index, keep.constData(), sqlite3_uint64(keep.size()), SQLITE_STATIC);
    }
  } else {
    sqlite3_bind_double(s, index, value->number);
  }
  return true;
}

// After an insert of the record with this id: the count and the position follow it.
void TableDatabase::Impl::appended(Database* d) {
  const qint64 number = sqlite3_last_insert_rowid(d->db.get()) - d->offset;
  d->count = std::min(std::max(d->count, number), kMaxRecords);
  d->position = std::clamp<qint64>(number, 1, std::max<qint64>(d->count, 1));
}

// An empty text is stored as NULL (or, from other writers, as ''); a record missing from the
// table reads as empty too, so the scan counts record numbers instead of trusting ids alone.
bool TableDatabase::Impl::seekEmpty(Field& field) {
  const size_t index = size_t(&field - current->fields.data());
  const QByteArray column = columnOf(index);
  Statement s = prepare(current->db.get(),
                        "SELECT id, " + column + " FROM records WHERE id>=?1 ORDER BY id", &error);
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, current->offset + current->position);
  qint64 expected = current->position;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const qint64 id = sqlite3_column_int64(s.get(), 0) - current->offset;
    if (id > expected) break;  // a missing record reads as empty
    if (sqlite3_column_bytes(s.get(), 1) == 0) break;
    expected = id + 1;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    failSqlite(current->db.get());
    return false;
  }
  current->position = std::min(expected, current->count + 1);
  return current->position <= current->count;
}

bool TableDatabase::Impl::seekValue(Field& field, const QByteArray& value) {
  if (!field.seek) {
    const size_t index = size_t(&field - current->fields.data());
    const QByteArray column = columnOf(index);
    const QByteArray indexedBy = field.def.indexed ? " INDEXED BY " + indexNameOf(index) : "";
    field.seek = prepare(current->db.get(),
                         "SELECT id FROM records" + indexedBy + " WHERE " + column +
                             "=?2 AND id>=?1 ORDER BY id LIMIT 1",
                         &error);
    if (!field.seek) return false;
  }
  sqlite3_stmt* s = field.seek.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, current->offset + current->position);
  sqlite3_bind_text(s, 2, value.constData(), int(value.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    current->position = std::min(sqlite3_column_int64(s, 0) - current->offset, current->count + 1);
    return current->position <= current->count;
  }
  if (rc != SQLITE_DONE) {
    failSqlite(current->db.get());
    return false;
  }
  current->position = current->count + 1;
  return false;
}

bool TableDatabase::addRecord() {
  impl_->succeed();
  Impl::Database* d = impl_->appendable();
  if (!d) return false;
  sqlite3_stmt* s = d->insert.get();
  ResetOnExit reset(s);
  std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
  if (sqlite3_step(s) != SQLITE_DONE) {
    impl_->failSqlite(d->db.get());
    return false;
  }
  impl_->appended(d);
  return true;
}

bool TableDatabase::appendRecord(const std::vector<NamedValue>& values) {
  impl_->succeed();
  Impl::Database* d = impl_->appendable();
  if (!d) return false;
  if (!d->append) {
    impl_->fail(QStringLiteral("the database has no fields"));
    return false;
  }
  sqlite3_stmt* s = d->append.get();
  ResetOnExit reset(s);                            // also unbinds what a refused value left bound
  std::vector<QByteArray> keep(d->fields.size());  // bound with SQLITE_STATIC
  std::vector<bool> named(d->fields.size(), false);
  for (const NamedValue& v : values) {
    Impl::Field* f = impl_->fieldForUse(v.field);
    if (!f) return false;
    const size_t index = size_t(f - d->fields.data());
    if (named[index]) {
      impl_->fail(QStringLiteral("field \"%1\" is given twice").arg(f->def.name));
      return false;
    }
    named[index] = true;
    if (!impl_->bindValue(s, int(index) + 1, *f, v.value, keep[index])) return false;
  }
  // Fields not named stay unbound, which is NULL: the empty value.
  std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
  if (sqlite3_step(s) != SQLITE_DONE) {
    impl_->failSqlite(d->db.get());
    return false;
  }
  impl_->appended(d);
  return true;
}

bool TableDatabase::deleteOldest(int count) {
  impl_->succeed();
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  if (d->readOnly) {
    impl_->fail(QStringLiteral("%1 is open for reading only").arg(d->fullPath));
    return false;
  }
  const qint64 n = std::min<qint64>(std::max(count, 0), d->count);
  if (n == 0) return true;
  sqlite3* db = d->db.get();
  if (!d->deleteFront) {
    d->deleteFront = prepare(db, "DELETE FROM records WHERE id<=?1", &impl_->error);
    if (!d->deleteFront) return false;
  }
  // With no row left, the largest id stays noted in sqlite_sequence for the next row to
  // follow (rows do not note their ids one by one; see the file layout). Both do nothing
  // while a row is left, or where a larger id was noted (a file made before).
  if (!d->noteLastId) {
    d->noteLastId = prepare(db,
                            "UPDATE sqlite_sequence SET seq=?1 WHERE name='records' AND seq<?1"
                            " AND NOT EXISTS (SELECT 1 FROM records)",
                            &impl_->error);
    if (!d->noteLastId) return false;
  }
  if (!d->addLastId) {
    d->addLastId = prepare(db,
                           "INSERT INTO sqlite_sequence(name, seq) SELECT 'records', ?1"
                           " WHERE NOT EXISTS (SELECT 1 FROM records)"
                           " AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='records')",
                           &impl_->error);
    if (!d->addLastId) return false;
  }
  // One transaction: after a crash the rows are all gone or all there, and no row after them
  // is touched. The freed pages go to SQLite's free list and take the next rows, so the file
  // stops growing without being rewritten; a file that shrinks itself gives them back to the
  // file system in steps on the checkpoint thread.
  {
    std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
    if (!exec(db, "BEGIN IMMEDIATE", &impl_->error)) {
      impl_->errorCode = sqlite3_extended_errcode(db);
      return false;
    }
    bool ok = true;
    for (sqlite3_stmt* s : {d->deleteFront.get(), d->noteLastId.get(), d->addLastId.get()}) {
      ResetOnExit reset(s);
      sqlite3_bind_int64(s, 1, d->offset + n);
      ok = sqlite3_step(s) == SQLITE_DONE;
      if (!ok) break;
    }
    if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      impl_->failSqlite(db);
      QString ignored;  // the failure above is the one to report
      if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK", &ignored);
      return false;
    }
  }
  if (d->shrinks) {
    if (d->checkpointer.running()) {
      d->checkpointer.requestVacuum();
    } else {
      // Without the thread the writer gives back one step's pages itself; a deletion frees
      // more than that only after a lowered limit, and later deletions take the rest.
      QString ignored;
      vacuumPages(db, 4 * Checkpointer::kVacuumStepPages, &ignored);
    }
  }
  // The numbering is taken from the file again, as an open would take it, so that this run
  // and the next agree even when the rows after the deleted ones have gaps.
  const qint64 oldOffset = d->offset;
  qint64 offset = 0;
  qint64 remaining = 0;
  QString ignored;  // the deletion is done; without the range the count follows from it
  if (!readIdRange(db, &offset, &remaining, &ignored)) {
    offset = oldOffset + n;
    remaining = d->count - n;
  }
  d->position = std::max<qint64>(d->position - (offset - oldOffset), 1);
  d->offset = offset;
  d->count = remaining;
  d->position = std::min(d->position, d->count + 1);
  return true;
}

bool TableDatabase::writeField(const QString& name, const std::optional<FieldValue>& value) {
  impl_->succeed();
  Impl::Field* f = impl_->fieldForUse(name);
  if (!f) return false;
  Impl::Database* d = impl_->current;
  if (d->position > d->count) {
    impl_->fail(QStringLiteral("no record at the current position"));
    return false;
  }
  QByteArray bytes;  // bound with SQLITE_STATIC: outlives the reset below
  sqlite3_stmt* s = f->update.get();
  ResetOnExit reset(s);
  if (!impl_->bindValue(s, 1, *f, value, bytes)) return false;
  sqlite3_bind_int64(s, 2, d->offset + d->position);
  std::lock_guard<std::mutex> writing(d->checkpointer.writeLock());
  if (sqlite3_step(s) != SQLITE_DONE) {
    impl_->failSqlite(d->db.get());
    return false;
  }
  if (sqlite3_changes(d->db.get()) != 1) {
    impl_->fail(QStringLiteral("record %1 is missing").arg(d->position));
    return false;
  }
  return true;
}

FieldValue TableDatabase::readField(const QString& name) {
  Impl::Field* f = impl_->fieldForUse(name);
  if (!f) return FieldValue{};
  Impl::Database* d = impl_->current;
  const FieldType type = f->def.type;
  impl_->succeed();
  if (d->position > d->count) return emptyValue(type);
  sqlite3_stmt* s = f->select.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, d->offset + d->position);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return emptyValue(type);  // no such row: reads as an empty record
  if (rc != SQLITE_ROW) {
    impl_->failSqlite(d->db.get());
    return emptyValue(type);
  }
  switch (type) {
    case FieldType::Text: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      return FieldValue::ofText(QString::fromUtf8(text, sqlite3_column_bytes(s, 0)));
    }
    case FieldType::Bytes: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, 0));
      return FieldValue::ofBytes(QByteArray(blob, sqlite3_column_bytes(s, 0)));
    }
    case FieldType::Number:
      return FieldValue::ofNumber(sqlite3_column_double(s, 0));
  }
  return emptyValue(type);
}

void TableDatabase::goFirst() {
  if (impl_->current) impl_->current->position = 1;
}

bool TableDatabase::goLast() {
  Impl::Database* d = impl_->current;
  if (!d) return false;
  d->position = std::max<qint64>(d->count, 1);
  return true;
}

bool TableDatabase::goTo(int recordNumber) {
  Impl::Database* d = impl_->current;
  if (!d) return false;
  d->position = std::clamp<qint64>(recordNumber, 1, std::max<qint64>(d->count, 1));
  return true;
}

bool TableDatabase::skip() {
  Impl::Database* d = impl_->current;
  if (!d || d->position > d->count) return false;
  ++d->position;
  return true;
}

int TableDatabase::recordNumber() const {
  return impl_->current ? int(impl_->current->position) : 0;
}

int TableDatabase::recordCount() const { return impl_->current ? int(impl_->current->count) : 0; }

bool TableDatabase::isAfterLast() const {
  return impl_->current && impl_->current->position > impl_->current->count;
}

bool TableDatabase::seekTextFrom(const QString& name, const QString& text) {
  Impl::Field* f = impl_->fieldForUse(name);
  if (!f) return false;
  if (f->def.type != FieldType::Text) {
    impl_->fail(QStringLiteral("field \"%1\" is not a text field").arg(f->def.name));
    return false;
  }
  if (impl_->current->position > impl_->current->count) return false;
  const QByteArray value = text.toUtf8();
  return value.isEmpty() ? impl_->seekEmpty(*f) : impl_->seekValue(*f, value);
}

}  // namespace movarix
