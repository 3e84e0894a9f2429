#pragma once
// Switching recording on and off, the elapsed-time caption and time limit, and the rows each
// detection tick appends while recording is on. A small state machine without widgets: the
// monitor window hands it the record button's caption and the limit box's text, and shows
// what it returns. User-interface thread only.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "picture/jpeg.h"
#include "recording/table_database.h"
#include "runtime/free_space.h"
#include "runtime/services.h"

namespace movarix {

// What the monitor window shows after an event of the recording control. Each part is
// present only when it changes.
struct RecordingView {
  std::optional<QString> caption;    // the record button's new caption
  std::optional<int> timerPeriodMs;  // the recording-time timer's new period (0 stops it)
  QString message;                   // one message box for the user; empty: none
  bool hasMessage() const { return !message.isEmpty(); }
};

class RecordingControl {
 public:
  static constexpr const char* kStartCaption = "开始录像";
  static constexpr const char* kStopCaption = "停止录像";
  static constexpr int kTimerPeriodMs = 1000;
  // How long rows wait for a lock held by another program before recording gives up. Within
  // it the rows are kept in order and written once the lock goes.
  static constexpr int kLockPatienceMs = 5000;

  // db is the program's one table database, jpeg the encoder of its pictures; all must outlive
  // this object.
  RecordingControl(TableDatabase& db, const Clock& clock, JpegEncoder& jpeg)
      : db_(db), clock_(clock), jpeg_(jpeg) {}

  // Where the recording database lives, set once the store has been prepared; recording
  // cannot start before.
  void setDatabasePath(const QString& dbPath) { dbPath_ = dbPath; }
  const QString& databasePath() const { return dbPath_; }
  bool storeReady() const { return !dbPath_.isEmpty(); }

  // Recording does not start, and a running recording stops, while the file system of the
  // recording folder has less than minBytes free (probe null or minBytes 0: no floor). Looked
  // at when a recording starts and at each tick of the recording-time timer.
  void setFreeSpaceFloor(const FreeSpace* probe, std::int64_t minBytes) {
    floor_ = FreeSpaceFloor(probe, minBytes);
  }

  // Retention: while recording, the oldest rows are deleted from the front once they are older
  // than keepDays days or once the database's records take more than maxBytes (0 or less:
  // no such limit; both 0: everything is kept). Applied at each tick of the recording-time
  // timer, at most one batch a tick, so that a detection tick never waits long behind it. A
  // batch is at most kRetentionBatchRows rows holding at most kRetentionBatchBytes (but at
  // least one row): a batch of thirteen 20 KB pictures or of a hundred rows with ten pictures
  // takes about 1 ms, and 256 KB a second outruns the fastest recording (ten alarm rows of
  // about 20 KB a second).
  // Over the size limit a round deletes batches until the records fit, at most
  // kSizeBatchesARound of them and none begun after kRetentionRoundMs: a limit lowered from
  // 50 MB to 5 MB is reached within half a minute, and a round still stays under the 5 ms an
  // append may take.
  static constexpr int kRetentionBatchRows = 100;
  static constexpr std::int64_t kRetentionBatchBytes = 256 * 1024;
  static constexpr int kSizeBatchesARound = 8;
  static constexpr std::int64_t kRetentionRoundMs = 3;
  // A round by size that stopped at those limits with the records still over the size limit
  // leaves retentionBehind() set: the window then runs a round every kCatchUpPeriodMs besides
  // the timer's, each as short, until the records fit.
  static constexpr int kCatchUpPeriodMs = 200;
  bool retentionBehind() const { return behind_; }
  void setRetention(int keepDays, std::int64_t maxBytes) {
    keepDays_ = keepDays;
    maxBytes_ = maxBytes;
  }
  // The player reads the same database by record number: nothing is deleted while it is open.
  void setPlayerOpen(bool open) { playerOpen_ = open; }
  bool playerOpen() const { return playerOpen_; }
  // One round of retention as of the local time now: deletes at most one batch by age, or else
  // the batches by size described above, and returns how many rows went. Does nothing unless
  // recording, with the player closed and a limit set.
  int retain(const QDateTime& now);

  // The run of recording now beginning has not written its first frame yet.
  void expectFirstFrame() { firstFramePending_ = true; }
  bool firstFramePending() const { return firstFramePending_; }
  bool recording() const { return recording_; }
  std::int64_t recordStartMs() const { return recordStartMs_; }
  std::int64_t recordLimitSeconds() const { return recordLimitSeconds_; }

  // A click on the record button whose caption reads `caption`: the start caption starts a
  // recording with the limit typed in limitMinutes ("0" and an empty box keep the earlier
  // limit), any other caption stops it. A start that cannot open the database leaves the
  // caption as it is and returns the message saying why.
  RecordingView click(const QString& caption, const QString& limitMinutes);
  // Recording on or off, as asked: on starts a recording as the start caption's click does,
  // off stops it; asking for the state it is already in changes nothing and returns an empty
  // view.
  RecordingView switchTo(bool on, const QString& limitMinutes);
  // A tick of the recording-time timer: the elapsed whole seconds become the caption, and the
  // recording stops when they reach the limit.
  RecordingView timerTick();
  // Stops a running recording (the end of the program); nothing to show.
  void stop();

  // The detection tick's rows. Each does nothing unless recording is on. A row refused because
  // another program holds the database's lock waits and is written, in order, at a later tick;
  // a lock lasting kLockPatienceMs, or any other failure, stops the recording, and the
  // returned view carries the one message that says so.
  // The frame is the picture as captured; it is encoded as it is (a null one, or one the
  // encoder refuses, gives a row with an empty picture).
  RecordingView recordFirstFrame(const QImage& frame);
  RecordingView recordAlarmTick(const QImage& frame);
  RecordingView recordQuietTick();

  // Seconds since the latest start, from the 64-bit steady clock.
  double elapsedSeconds() const;
  // Rows written since the latest start.
  std::int64_t rowsWritten() const { return rowsWritten_; }
  // Rows made but not yet in the file (waiting for another program's lock to go).
  int waitingRows() const { return static_cast<int>(waiting_.size()); }

  // Releases the path (the end of the run).
  void clear() { dbPath_.clear(); }

 private:
  RecordingView start(const QString& limitMinutes);
  RecordingView stopped();
  RecordingView rowFailed(const QString& reason);
  // Writes the waiting rows and then row, in order, stopping at the first refusal.
  RecordingView appendRow(std::vector<NamedValue> row);
  void writeWaitingRows();
  QString recordFolder() const;
  QString lowSpaceMessage(const QString& what) const;
  int rowsDatedBefore(const QDateTime& cutoff, int limit);
  int rowsOverSize();
  int withinBatchBytes(int rows, std::int64_t wantedBytes);

  TableDatabase& db_;
  const Clock& clock_;
  JpegEncoder& jpeg_;
  QString dbPath_;
  bool recording_ = false;
  bool firstFramePending_ = false;
  std::int64_t recordStartMs_ = 0;
  std::int64_t recordLimitSeconds_ = 0;  // 0 or less: no limit
  FreeSpaceFloor floor_{nullptr, 0};
  std::deque<std::vector<NamedValue>> waiting_;
  std::int64_t lockedSinceMs_ = -1;  // -1: the latest row went in
  int keepDays_ = 0;
  std::int64_t maxBytes_ = 0;
  bool playerOpen_ = false;
  bool behind_ = false;
  std::int64_t rowsWritten_ = 0;
};

}  // namespace movarix
