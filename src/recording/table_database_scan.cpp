// The table database's range reads, which leave the position where it is: the columns the
// exports and the timeline scan, and the sizes of the pictures the retention weighs.

#include <algorithm>
#include <cstring>

#include "recording/table_database_internal.h"

namespace movarix {

using namespace tabledb;  // the names the parts of the table database share

bool TableDatabase::byteFieldSizes(int from, int to, std::vector<std::int64_t>* bytes) {
  impl_->succeed();
  bytes->clear();
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  const qint64 first = std::max<qint64>(from, 1);
  const qint64 last = std::min<qint64>(to, d->count);
  if (first > last) return true;
  if (!d->sizes) {
    // length() straight on a blob column comes from the row's header, without reading the
    // value's pages; on a text, or wrapped in another function (coalesce), it reads them.
    QByteArray sql = "SELECT id";
    for (size_t i = 0; i < d->fields.size(); ++i) {
      if (d->fields[i].def.type == FieldType::Bytes) sql += ", length(" + columnOf(i) + ")";
    }
    sql += " FROM records WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
    d->sizes = prepare(d->db.get(), sql, &impl_->error);
    if (!d->sizes) return false;
  }
  sqlite3_stmt* s = d->sizes.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, d->offset + first);
  sqlite3_bind_int64(s, 2, d->offset + last);
  bytes->assign(size_t(last - first + 1), 0);
  int rc;
  const int columns = sqlite3_column_count(s);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::int64_t size = 0;  // an empty value (NULL) reads as 0
    for (int i = 1; i < columns; ++i) size += sqlite3_column_int64(s, i);
    (*bytes)[size_t(sqlite3_column_int64(s, 0) - d->offset - first)] = size;
  }
  if (rc != SQLITE_DONE) {
    impl_->failSqlite(d->db.get());
    bytes->clear();
    return false;
  }
  return true;
}

bool TableDatabase::scanFields(int from, int to, const QStringList& textFields,
                               const QStringList& presenceFields,
                               const std::function<bool(const ScanRow&)>& visit) {
  Impl::Database* d = impl_->currentForUse();
  if (!d) return false;
  // typeof() tells SQLite that only the type of the value matters, so it takes the type from
  // the row's header and never reads the value; a picture's overflow pages stay unread even
  // when the field is stored after it.
  QByteArray sql = "SELECT id";
  for (int pass = 0; pass < 2; ++pass) {
    const QStringList& names = pass == 0 ? textFields : presenceFields;
    for (const QString& name : names) {
      Impl::Field* f = impl_->findField(name);
      if (!f) {
        impl_->fail(QString::fromUtf8(kNoSuchField));
        return false;
      }
      if (pass == 0 && f->def.type != FieldType::Text) {
        impl_->fail(QStringLiteral("field \"%1\" is not a text field").arg(f->def.name));
        return false;
      }
      const QByteArray column = columnOf(size_t(f - d->fields.data()));
      sql += pass == 0 ? ", " + column : ", typeof(" + column + ")";
    }
  }
  sql += " FROM records WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
  Statement s = prepare(d->db.get(), sql, &impl_->error);
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, d->offset + std::max<qint64>(from, 1));
  sqlite3_bind_int64(s.get(), 2, d->offset + std::min<qint64>(to, d->count));

  ScanRow row;
  row.texts.resize(size_t(textFields.size()));
  row.present.resize(size_t(presenceFields.size()));
  const int presenceAt = 1 + int(textFields.size());
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    row.number = int(sqlite3_column_int64(s.get(), 0) - d->offset);
    for (int i = 0; i < int(textFields.size()); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1 + i));
      row.texts[size_t(i)] = QByteArrayView(text, sqlite3_column_bytes(s.get(), 1 + i));
    }
    for (int i = 0; i < int(presenceFields.size()); ++i) {
      const auto* type =
          reinterpret_cast<const char*>(sqlite3_column_text(s.get(), presenceAt + i));
      row.present[size_t(i)] = type && std::strcmp(type, "null") != 0;
    }
    if (!visit(row)) return true;
  }
  if (rc != SQLITE_DONE) {
    impl_->failSqlite(d->db.get());
    return false;
  }
  return true;
}

}  // namespace movarix
