#pragma once
// What the parts of the table database share, and nothing outside them includes: the SQLite
// handles, the connection set-up, the checkpoint thread and the state behind TableDatabase.
//   table_database.cpp               opening, the file-format checks, connection set-up
//   table_database_checkpointer.cpp  the thread that copies the WAL into the file
//   table_database_cursor.cpp        the position, and reading and writing records
//   table_database_scan.cpp          the range reads of the exports and the retention

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording/table_database.h"

namespace movarix {
namespace tabledb {

// Positions run to count + 1 and must fit an int.
constexpr qint64 kMaxRecords = INT_MAX - 1;

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct ConnectionDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionDeleter>;

// Resets a statement when the scope that stepped it ends, so that no read transaction stays
// open between calls.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  ~ResetOnExit() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* s_;
};

inline QString sqliteError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// Column fK of the records table holds field K (index K - 1).
inline QByteArray columnOf(size_t index) { return "f" + QByteArray::number(qulonglong(index + 1)); }
inline QByteArray indexNameOf(size_t index) { return "records_" + columnOf(index) + "_values"; }

// Runs SQL without results; false with SQLite's text in error.
bool exec(sqlite3* db, const char* sql, QString* error);
// A statement kept for the connection's life; empty with SQLite's text in error on failure.
Statement prepare(sqlite3* db, const QByteArray& sql, QString* error);

// The ids the record numbers map onto: record n is the row with id offset + n, so record 1 is
// the oldest row kept after deletions from the front. With no row left, the offset is the
// largest id ever given (noted in sqlite_sequence, and never given again), so the next row is
// record 1.
bool readIdRange(sqlite3* db, qint64* offset, qint64* count, QString* error);

// How a connection is opened; every connection to a database file goes through openConnection.
enum class Access {
  Create,     // a new file no one else uses
  Write,      // the writer and its checkpoint thread
  ReadOnly,   // reads the file and its WAL through the existing -shm without writing either
  Immutable,  // the main file alone, without locks and without any -wal or -shm file
};

// Opens path and configures the connection for its access. On failure returns an empty
// connection and sets error to SQLite's own text.
Connection openConnection(const QString& path, Access access, QString* error);

// Moves the WAL's pages into the database file on a thread of its own. A checkpoint syncs the
// disk twice, which takes tens of milliseconds on slow disks; done by the writer itself, every
// few hundred rows one append would stall for that long. The writer's own connection therefore
// never checkpoints: after a commit that leaves kCheckpointFrames or more in the WAL it wakes
// this thread, which checkpoints through a second connection while the writer goes on
// appending. The writer starts the WAL over at its next commit once everything is copied.
//
// The same thread gives a file that shrinks itself (auto_vacuum=INCREMENTAL) the pages that
// deletions freed back to the file system: each step moves at most kVacuumStepPages of the
// file's last pages into free ones (about 1 ms for 64 pages here) and the next checkpoint
// cuts the file's end off. A step and the writer's transactions take turns on writeLock(), so
// an append waits for at most one step, and steps pause kVacuumPause between them.
class Checkpointer {
 public:
  static constexpr int kVacuumStepPages = 64;

  Checkpointer() = default;
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer() { stop(); }

  // Opens the second connection and starts the thread; false when either is not possible
  // (the writer then checkpoints by itself).
  bool start(const QString& path);
  bool running() const { return thread_.joinable(); }

  // Called by the writer's WAL hook after each commit. A writer that never pauses keeps the
  // thread from ever copying the whole WAL, and the WAL only starts over once it has been
  // copied in full; so past kForceCheckpointFrames the writer checkpoints by itself, copying
  // everything and making the next commit start the WAL over. SQLite never waits for the
  // checkpoint lock (a second checkpointer gets SQLITE_BUSY at once, busy timeout or not), so
  // the writer first waits here for a checkpoint the thread may be running.
  static int onCommit(void* self, sqlite3* db, const char*, int frames);

  // Asks the thread to give the free pages back, in steps, until none is left.
  void requestVacuum();
  // Held by the writer around each of its write transactions, and by the thread around each
  // vacuum step.
  std::mutex& writeLock() { return writing_; }
  // Waits until the thread has done everything asked of it (see TableDatabase::settle).
  void waitIdle();

  void stop();

 private:
  static int onOwnCommit(void* self, sqlite3* db, const char*, int frames);
  void request();
  void run();
  // One vacuum step; true when free pages are left after it.
  bool vacuumStep();

  Connection db_;
  std::thread thread_;
  std::mutex mutex_;    // guards requested_, vacuumWanted_, working_ and stopping_
  std::mutex copying_;  // held by whichever of the two connections is checkpointing
  std::mutex writing_;  // see writeLock()
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool requested_ = false;
  bool vacuumWanted_ = false;
  bool working_ = false;  // a checkpoint or a vacuum step is under way
  bool stopping_ = false;
};

// Gives back at most pages free pages of a file that shrinks itself, on the writer's own
// connection (when the checkpoint thread could not start). false with SQLite's text in error.
bool vacuumPages(sqlite3* db, int pages, QString* error);

}  // namespace tabledb

struct TableDatabase::Impl {
  using Statement = tabledb::Statement;

  struct Field {
    FieldDef def;
    Statement update;  // ?1 value, ?2 id
    Statement select;  // ?1 id
    Statement seek;    // prepared on first use; ?1 from id, ?2 text
  };

  struct Database {
    QString fullPath;
    QString canonicalPath;
    bool readOnly = false;
    tabledb::Connection db;  // declared before the statements, so destroyed after them
    std::vector<Field> fields;
    Statement insert;       // an empty record
    Statement append;       // a whole record: ?K is field K
    Statement deleteFront;  // prepared on first use; ?1 the last id to delete
    Statement noteLastId;   // prepared on first use; ?1 the largest id, noted when none is left
    Statement addLastId;    // the same where no id was noted yet
    Statement sizes;        // prepared on first use; ?1..?2 the ids
    qint64 offset = 0;      // record n is the row with id offset + n (rows before were deleted)
    qint64 count = 0;       // mirrors max(id) - offset in the file
    qint64 position = 1;    // 1 … count + 1
    bool shrinks = false;   // auto_vacuum=INCREMENTAL: freed pages go back to the file system
    tabledb::Checkpointer checkpointer;

    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() {
      // The checkpoint thread and its connection go first, so that closing the writer's
      // connection, the last one, folds the WAL into the file and removes it.
      if (db) sqlite3_wal_hook(db.get(), nullptr, nullptr);
      checkpointer.stop();
    }
  };

  std::vector<std::unique_ptr<Database>> open;
  Database* current = nullptr;
  QString error;
  int errorCode = SQLITE_OK;  // SQLite's extended code of the latest failure, if it was SQLite's

  void fail(const QString& text) {
    error = text;
    errorCode = SQLITE_ERROR;
  }
  // Copies SQLite's text and code at once: the next call on the connection replaces them.
  void failSqlite(sqlite3* db) {
    error = tabledb::sqliteError(db);
    errorCode = sqlite3_extended_errcode(db);
  }
  void succeed() {
    error.clear();
    errorCode = SQLITE_OK;
  }

  Field* findField(const QString& name) {
    if (!current) return nullptr;
    for (Field& f : current->fields) {
      if (QString::compare(f.def.name, name, Qt::CaseInsensitive) == 0) return &f;
    }
    return nullptr;
  }

  // The current database; nullptr with the error set when there is none.
  Database* currentForUse() {
    if (!current) fail(QString::fromUtf8(kNoCurrentDatabase));
    return current;
  }

  // The one number a query of the current database gives; -1 with the error set when there is
  // no current database or the query fails.
  std::int64_t queryNumber(const char* sql);

  // Sets the error for a missing database or field; returns the field or nullptr.
  Field* fieldForUse(const QString& name) {
    if (!currentForUse()) return nullptr;
    Field* f = findField(name);
    if (!f) fail(QString::fromUtf8(kNoSuchField));
    return f;
  }

  // Connection and configuration (table_database.cpp).
  bool isOpen(const QString& fullPath, const QString& canonicalPath) const;
  bool openAs(const QString& path, bool readOnly);
  bool buildFile(const QString& path, const std::vector<FieldDef>& fields);
  std::unique_ptr<Database> openFile(const QString& fullPath, bool readOnly);

  // The cursor (table_database_cursor.cpp).
  Database* appendable();
  bool bindValue(sqlite3_stmt* s, int index, const Field& f, const std::optional<FieldValue>& value,
                 QByteArray& keep);
  void appended(Database* d);
  bool seekEmpty(Field& field);
  bool seekValue(Field& field, const QByteArray& value);
};

}  // namespace movarix
