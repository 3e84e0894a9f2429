// The table database's checkpoint thread (see Checkpointer in table_database_internal.h).

#include <QByteArray>
#include <chrono>
#include <system_error>

#include "recording/table_database_internal.h"
#include "runtime/thread_name.h"

namespace movarix::tabledb {
namespace {

// SQLite's own automatic checkpoint size (1,000 pages, 4 MB), and the WAL size at which the
// writer stops waiting for the checkpoint thread (about 40 MB).
constexpr int kCheckpointFrames = 1000;
constexpr int kForceCheckpointFrames = 10 * kCheckpointFrames;
constexpr std::chrono::milliseconds kCheckpointPause{200};
// Between vacuum steps the writer gets the lock back. At 64 pages a step (about 1 ms here) this
// gives back up to 3 MB a second of 512-byte pages, as fast as retention deletes while it
// catches up with a lowered limit, and keeps the thread near a tenth of a core meanwhile.
constexpr std::chrono::milliseconds kVacuumPause{10};

}  // namespace

bool vacuumPages(sqlite3* db, int pages, QString* error) {
  const QByteArray sql = "PRAGMA incremental_vacuum(" + QByteArray::number(pages) + ")";
  return exec(db, sql.constData(), error);
}

bool Checkpointer::start(const QString& path) {
  QString ignored;
  Connection db = openConnection(path, Access::Write, &ignored);
  if (!db) return false;
  // A vacuum step that finds the file locked by another program gives up at once instead of
  // holding the writer back for the busy timeout; the next deletion asks again. Its commits
  // never checkpoint by themselves: the thread does that after the step, without the lock.
  sqlite3_busy_timeout(db.get(), 0);
  sqlite3_wal_autocheckpoint(db.get(), 0);
  sqlite3_wal_hook(db.get(), &Checkpointer::onOwnCommit, this);
  db_ = std::move(db);
  try {
    thread_ = std::thread([this] {
      nameThisThread("db-checkpoint");
      run();
    });
  } catch (const std::system_error&) {
    db_.reset();
    return false;
  }
  return true;
}

int Checkpointer::onCommit(void* self, sqlite3* db, const char*, int frames) {
  auto* checkpointer = static_cast<Checkpointer*>(self);
  if (frames >= kForceCheckpointFrames) {
    std::lock_guard<std::mutex> copying(checkpointer->copying_);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  } else if (frames >= kCheckpointFrames) {
    checkpointer->request();
  }
  return SQLITE_OK;
}

int Checkpointer::onOwnCommit(void* self, sqlite3*, const char*, int frames) {
  if (frames >= kCheckpointFrames) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    std::lock_guard<std::mutex> lock(checkpointer->mutex_);
    checkpointer->requested_ = true;
  }
  return SQLITE_OK;
}

void Checkpointer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  idle_.notify_all();
  thread_.join();
  db_.reset();
}

void Checkpointer::request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void Checkpointer::requestVacuum() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    vacuumWanted_ = true;
  }
  wake_.notify_one();
}

bool Checkpointer::vacuumStep() {
  std::lock_guard<std::mutex> writing(writing_);
  QString ignored;  // a locked or failing file is left as it is until the next request
  if (!vacuumPages(db_.get(), kVacuumStepPages, &ignored)) return false;
  Statement s = prepare(db_.get(), "PRAGMA freelist_count", &ignored);
  return s && sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int64(s.get(), 0) > 0;
}

void Checkpointer::run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point checkpointFrom;
  Clock::time_point vacuumFrom;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    const bool checkpoint = requested_ && now >= checkpointFrom;
    const bool vacuum = vacuumWanted_ && now >= vacuumFrom;
    if (!checkpoint && !vacuum) {
      // A checkpoint that a reader holds back is not retried after every commit, and vacuum
      // steps leave the writer its turns: each waits for its own time.
      if (requested_ || vacuumWanted_) {
        Clock::time_point until = Clock::time_point::max();
        if (requested_) until = checkpointFrom;
        if (vacuumWanted_ && vacuumFrom < until) until = vacuumFrom;
        wake_.wait_until(lock, until);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    if (checkpoint) requested_ = false;
    if (vacuum) vacuumWanted_ = false;
    working_ = true;
    lock.unlock();
    bool more = false;
    if (vacuum) {
      more = vacuumStep();
      vacuumFrom = Clock::now() + kVacuumPause;
    }
    if (checkpoint) {
      // PASSIVE copies what it can without waiting for the writer or for readers; a complete
      // copy also cuts off the end that vacuum steps gave back.
      std::lock_guard<std::mutex> copying(copying_);
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      checkpointFrom = Clock::now() + kCheckpointPause;
    }
    lock.lock();
    // The last step's pages leave the file at the checkpoint after it.
    if (more) vacuumWanted_ = true;
    if (vacuum && !more) requested_ = true;
    working_ = false;
    idle_.notify_all();
  }
}

void Checkpointer::waitIdle() {
  if (!running()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (!requested_ && !vacuumWanted_ && !working_); });
}

}  // namespace movarix::tabledb
