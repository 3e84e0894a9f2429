#pragma once
// The table database: files of typed fields and numbered records, stored with SQLite (one file
// per database, WAL journal). One instance per process keeps the list of open databases and at
// most one current database. Texts are UTF-8 and lengths are bytes. Every change made by
// create, addRecord, appendRecord and writeField is in the file when the call returns and
// survives a crash of the program.
//
// open refuses, without changing it, any file that is not one of these databases. The record
// count is read from the file at open and kept by this instance: rows that another process
// appends meanwhile are not seen until the database is opened again. All calls are made on one
// thread (the user-interface thread); each database open for writing also has a background
// thread of its own that copies the WAL into the file and gives the pages of deleted records
// back to the file system.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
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

// A field named with the value to store in it (nullopt: the field's empty value).
struct NamedValue {
  QString field;
  std::optional<FieldValue> value;
};

// An object found in a record's picture (the person detector's): its COCO label ("person",
// "cat", …), the net's score and its box in the picture's pixels.
struct FoundInRecord {
  int record = 0;  // record number, as recordNumber counts
  QString label;
  double score = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// Every operation runs on the thread that made the instance (the user-interface thread).
// Operations that return bool return false on failure and then leave errorText() (SQLite's own
// words where SQLite failed, such as "database is locked" or "database or disk is full") and
// failure() set; a failed operation changes neither the file nor the current database or
// position unless its block below says otherwise.
class TableDatabase {
 public:
  static constexpr const char* kNoCurrentDatabase = "未指定当前数据库或者指定数据库未打开";
  static constexpr const char* kNoSuchField = "指定字段不存在";

  // Why the latest operation failed. Locked: another program holds the file's write lock (or
  // held it longer than the busy timeout of 250 ms); trying again later may succeed. Other:
  // anything else (no database, disk full, I/O error, a deleted file, a wrong value).
  enum class Failure { None, Locked, Other };

  TableDatabase();
  ~TableDatabase();
  TableDatabase(const TableDatabase&) = delete;
  TableDatabase& operator=(const TableDatabase&) = delete;

  // Writes a new empty database with these fields at path, replacing a file there, through a
  // file beside it that is renamed into place. Opens nothing; the current database and its
  // position stay as they were. false: nothing at path changed.
  bool create(const QString& path, const std::vector<FieldDef>& fields);

  // Opens the database at path for reading and appending and makes it current at record 1.
  // A file of this format left in a rollback-journal mode by another SQLite client is switched
  // back to WAL. false (a foreign, damaged or unreadable file, or one already open here): the
  // file is unchanged and the database current before stays current at its position.
  bool open(const QString& path);
  // As open, but only for reading: no byte of the file, its WAL or its -shm changes, and
  // appends and writes fail. Reads a database on a read-only file system or in a file the
  // user may not write; after a crash reads the WAL through the -shm left beside it. false
  // also when a WAL has no -shm or a rollback journal is unfinished (reading would need to
  // write beside the file).
  bool openReadOnly(const QString& path);
  // Closes the current database; afterwards none is current. Nothing current: does nothing.
  void close();

  // Appends an empty record in one transaction and moves the position to it. false: no record
  // was added and the position stays.
  bool addRecord();
  // Appends one record holding these values (other fields empty) in one transaction: after a
  // crash or a failure the record is there whole or not at all. On success the position is on
  // the new record. false (no current database, an unknown or repeated field name, a value of
  // the wrong type, a write failure): nothing was written and the position stays.
  bool appendRecord(const std::vector<NamedValue>& values);
  // Deletes the oldest count records (all of them when count is larger) in one transaction:
  // after a crash they are all there or all gone, and no other record is touched. The records
  // left are numbered 1..recordCount() again, record 1 the oldest, here and in every later
  // open; ids are never given twice, so a later record never takes a deleted one's place. The
  // position stays on the same record (record 1 when that was deleted). count 0 or less does
  // nothing. false (nothing current, opened read-only, a write failure or a lock, which
  // failure() tells apart): nothing was deleted.
  bool deleteOldest(int count);
  // For each of the records from..to (clamped to 1..count), in order: the bytes held in its
  // byte fields together (0 for empty ones), taken from the rows' headers without reading the
  // values. Text fields are left out: their lengths are only known by reading them, which for
  // a text stored after a picture means reading the picture's pages too. A record missing
  // from the file counts 0. false with errorText when nothing is current or the file cannot
  // be read.
  bool byteFieldSizes(int from, int to, std::vector<std::int64_t>* bytes);
  // The bytes the current database's records and tables take in its file: the file's pages
  // less those on SQLite's free list, which later records reuse. -1 with errorText on failure.
  std::int64_t usedBytes();
  // The bytes of the current database's pages, free ones included: the size its main file has
  // once the WAL is copied into it. -1 with errorText on failure.
  std::int64_t fileBytes();

  // Whether the current database's file gives the room of deleted records back to the file
  // system. Files made by create do: after each deleteOldest the writer's background thread
  // moves the last pages into the freed ones and cuts the file's end off, a few dozen pages at
  // a time, so appends never wait for more than one such step. Files made before keep their
  // size and reuse the room for later records. false when nothing is current.
  bool shrinksItself() const;
  // Rewrites the current database (opened for writing) so that it shrinks itself from now on,
  // in one transaction: a crash or a failure leaves the file as it was, every record kept. Needs
  // about the file's size free twice: once in SQLite's temporary folder for the copy, once in
  // the WAL beside the file. Takes about a second for 50 MB and holds the write lock for as
  // long, so it is meant for when nothing records. progress is called now and then with the
  // pages done of an estimate of the pages to do. Returns true at once for a file that shrinks
  // itself; false with errorText otherwise.
  bool makeShrinking(const std::function<void(std::int64_t done, std::int64_t total)>& progress);
  // Waits until the background thread of the current database has given back the free pages
  // it was asked to and copied the WAL into the file after them, so that the file has the size
  // the records need. Returns at once when nothing is current or there is no such thread.
  void settle();
  // Stores value (nullopt: the empty value) into the named field of the record at the position,
  // in one transaction. false (no such field, no record there, a value of the wrong type, a
  // write failure): the record is unchanged.
  bool writeField(const QString& name, const std::optional<FieldValue>& value);
  // The named field of the record at the position; the field's empty value after the last
  // record, in an empty database, and on a read error (errorText() then says why and is empty
  // after a good read). Nothing current or no such field: a default FieldValue.
  FieldValue readField(const QString& name);

  // Positioning never fails with a current database; without one goLast and goTo return false.
  void goFirst();
  bool goLast();
  bool goTo(int recordNumber);
  // One record forward; false without moving when already after the last record.
  bool skip();
  int recordNumber() const;  // 0 when nothing is current
  int recordCount() const;   // 0 when nothing is current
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

  // Whether the current database's file still has the name it was opened by: false when it
  // was deleted or renamed, or its folder was (rows written then would be lost with it), and
  // when nothing is current. Costs two file-status calls; meant to be asked about once a second.
  bool fileInPlace();

  // The text of the latest failure (empty after a success of readField).
  QString errorText() const;
  Failure failure() const;

  // ---- Objects found in the records' pictures ----
  // They live in a table of their own (found), beside the records, which readers that do not
  // know it pass over; a record's objects are deleted with it (a trigger of the file's, so
  // that any writer's deletion takes them along).

  // Notes the objects found in record `record` (1..recordCount()) in one transaction; the table
  // and its trigger are made by the first call. false (no such record, read-only, a write
  // failure): nothing was written.
  bool addFound(int record, const std::vector<FoundInRecord>& objects);
  // The objects of records from..to (clamped to 1..count), in record order and, within a
  // record, best score first; none for a file without the table. Does not move the position.
  bool foundIn(int from, int to, std::vector<FoundInRecord>* objects);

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
