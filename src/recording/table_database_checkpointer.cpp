// The table database's checkpoint thread (see Checkpointer in table_database_internal.h).

#include <chrono>
#include <system_error>

#include "recording/table_database_internal.h"

namespace movarix::tabledb {
namespace {

// SQLite's own automatic checkpoint size (1,000 pages, 4 MB), and the WAL size at which the
// writer stops waiting for the checkpoint thread (about 40 MB).
constexpr int kCheckpointFrames = 1000;
constexpr int kForceCheckpointFrames = 10 * kCheckpointFrames;
constexpr std::chrono::milliseconds kCheckpointPause{200};

}  // namespace

bool Checkpointer::start(const QString& path) {
  QString ignored;
  Connection db = openConnection(path, Access::Write, &ignored);
  if (!db) return false;
  db_ = std::move(db);
  try {
    thread_ = std::thread([this] { run(); });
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

void Checkpointer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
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

void Checkpointer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    {
      // PASSIVE copies what it can without waiting for the writer or for readers.
      std::lock_guard<std::mutex> copying(copying_);
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    lock.lock();
    // A checkpoint that a reader holds back is not retried after every commit.
    wake_.wait_for(lock, kCheckpointPause, [this] { return stopping_; });
    if (stopping_) return;
  }
}

}  // namespace movarix::tabledb
