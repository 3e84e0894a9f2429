#pragma once
// The table database: files of typed fields and numbered records, stored with SQLite (one file
// per database, WAL journal). One instance per process keeps the list of open databases and at
// most one current database. Texts are UTF-8 and lengths are bytes. Every change made by
// create, addRecord and writeField is in the file when the call returns and survives a crash
// of the program.
//
// open refuses, without changing it, any file that is not one of these databases. The record
// count is read from the file at open and kept by this instance: rows that another process
// appends meanwhile are not seen until the database is opened again. All calls are made on one
// thread (the user-interface thread); each open database also has a background thread of its
// own that copies the WAL into the file.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace movarix {

enum class FieldType { Text = 10, Bytes = 11, Number = 12 };

struct FieldDef {
  QString name;
  FieldType type = FieldType::Text;
  int maxLength = 20;  // bytes; text fields only
  // Text fields only: keeps an index of the field's non-empty values so that seekTextFrom
  // finds them without reading the records in between.
  bool indexed = false;
};

// A typed value of a field.
struct FieldValue {
  FieldType type = FieldType::Text;
  QString text;
  QByteArray bytes;
  double number = 0;

  static FieldValue ofText(const QString& t) { return {FieldType::Text, t, {}, 0}; }
  static FieldValue ofBytes(const QByteArray& b) { return {FieldType::Bytes, {}, b, 0}; }
  static FieldValue ofNumber(double n) { return {FieldType::Number, {}, {}, n}; }
};

class TableDatabase {
 public:
  static constexpr const char* kNoCurrentDatabase = "未指定当前数据库或者指定数据库未打开";
  static constexpr const char* kNoSuchField = "指定字段不存在";

  TableDatabase();
  ~TableDatabase();
  TableDatabase(const TableDatabase&) = delete;
  TableDatabase& operator=(const TableDatabase&) = delete;

  bool create(const QString& path, const std::vector<FieldDef>& fields);
  bool open(const QString& path);
  void close();
  bool addRecord();
  // nullopt stores the field's empty value.
  bool writeField(const QString& name, const std::optional<FieldValue>& value);
  FieldValue readField(const QString& name);
  void goFirst();
  bool goLast();
  bool goTo(int recordNumber);
  bool skip();
  int recordNumber() const;
  int recordCount() const;
  bool isAfterLast() const;

  // From the current position, moves to the first record at or after it whose text field
  // `name` holds exactly `text` and returns true; moves after the last record and returns false
  // when there is none. The result is the one readField and skip would reach row by row, but
  // an indexed field is found in O(log n). Fails without moving when no database is current or
  // `name` is not a text field.
  bool seekTextFrom(const QString& name, const QString& text);

  // The field definitions of the current database in order; empty when none is current.
  std::vector<FieldDef> fields() const;

  bool hasCurrent() const;
  // The text of the latest failure (empty after a success of readField).
  QString errorText() const;

  // ---- Column scan (read-only), used by the exports ----

  // One record as scanFields hands it over.
  struct ScanRow {
    int number = 0;
    // The UTF-8 bytes of each field of `textFields`, in that order; empty for an empty value.
    // The bytes are valid only during the visit.
    std::vector<QByteArrayView> texts;
    // For each field of `presenceFields`: whether it holds a value. This never reads the value
    // itself, so a field stored after a large picture costs nothing. An empty text written by
    // this component is no value; an empty text stored by another program counts as a value.
    std::vector<bool> present;
  };

  // Visits the records from..to (clamped to 1..count) of the current database in record order,
  // reading only the named text fields and the presence of the named fields of any type, and
  // stops early when visit returns false (still a success). Records missing from the file are
  // not visited. Does not move the position, and visit must not call this object. Fails, with
  // errorText, when no database is current, a name names no field, a field of textFields is
  // not a text field, or the file cannot be read.
  bool scanFields(int from, int to, const QStringList& textFields,
                  const QStringList& presenceFields,
                  const std::function<bool(const ScanRow&)>& visit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movarix
