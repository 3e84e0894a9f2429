#pragma once
// What the exports of a recording database (video and timeline) share: the span of records they
// cover, the check that a database is a recording, an output file that appears only when it is
// complete, and the progress line.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryFile>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "recording/recording_reader.h"
#include "recording/table_database.h"

namespace movarix {

// Called now and then on the exporting thread with the rows done of the rows in the span.
using ExportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The records an export covers, 1-based and inclusive, inside 1..recordCount.
struct RecordSpan {
  int first = 0;
  int last = 0;
  std::int64_t rows() const { return std::int64_t(last) - first + 1; }
};

// Empty when the current database has the four recording fields with their types (whatever
// else it has); otherwise a sentence saying what is wrong.
QString recordingFieldsProblem(const TableDatabase& db);

// Checks the current database and the asked-for records from..to (to = INT_MAX: up to the last
// record) and sets span. Returns the error text: no database is current, it is not a recording,
// from lies after to, or the span holds no records. Empty on success.
QString resolveSpan(const TableDatabase& db, int from, int to, RecordSpan& span);

// An output file written under a temporary name beside its final path ("<path>.part-XXXXXX")
// and renamed over the final path by commit(), so that the final path holds either the old
// file or the whole new one. The temporary file is removed on every path that does not reach
// a successful commit.
class PendingOutput {
 public:
  explicit PendingOutput(const QString& finalPath);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the empty temporary file, open for writing. The error text (a folder in the way,
  // a folder that does not exist or cannot be written), or empty.
  QString begin();
  QString tempPath() const;
  // The open temporary file, for writers that write through Qt; null before begin().
  QFile* file();
  // Closes the temporary file and renames it over the final path. The error text, or empty.
  QString commit();

 private:
  QString finalPath_;
  std::unique_ptr<QTemporaryFile> temp_;
};

// The progress line of an export, or of any long task on the terminal: rows done of total, percent
// and the time left, rewritten in place ("\r") at most four times a second, from the first row on;
// the time left (from the rate so far) once the export has run a second.
class ProgressMeter {
 public:
  using Writer = std::function<void(const QByteArray&)>;
  using Clock = std::function<std::int64_t()>;  // milliseconds, steady

  // clock defaults to a steady clock; the meter's time starts at construction. unit names what
  // is counted ("rows", "pages").
  explicit ProgressMeter(Writer write, Clock clock = {}, QString unit = QStringLiteral("rows"));
  void update(std::int64_t done, std::int64_t total);
  // Ends the line with the final count when a line was shown; otherwise writes nothing.
  void finish();

 private:
  void show(std::int64_t done, std::int64_t total, bool last);

  Writer write_;
  Clock clock_;
  QString unit_;
  std::int64_t start_ = 0;
  std::int64_t lastShown_ = -1;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  int width_ = 0;
};

// "45 s", "3 min 5 s", "2 h 10 min": a time left as the progress line shows it.
QString durationText(std::int64_t seconds);

}  // namespace movarix
