/*
 * Runs the rows tool's video and timeline exports in turn on one open database, each wrapped by
 * withProgress, and turns their results into messages and an exit code. An output path that
 * resolves to the database file stops everything before any export runs; otherwise a failed video
 * export does not keep the timeline from being tried.
 */
#include "exports/rows_exports.h"

#include <QFileInfo>
#include <cstdio>
#include <optional>

#include "exports/export_common.h"
#include "exports/timeline.h"
#include "exports/video_export.h"
#include "runtime/terminal.h"

namespace movarix {
namespace {

void printError(const QString& text) {
  std::fprintf(stderr, "movarix-rows: %s\n", text.toUtf8().constData());
}

// Some paths name the same file only once resolved (links, "..").
bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  // canonicalFilePath is empty for a file that does not exist yet, so a new output never matches,
  // even when both paths are new.
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Record numbers for a message: "records 3, 8" or, for many, the first ten and how many more.
QString recordList(const std::vector<int>& records) {
  constexpr std::size_t kNamed = 10;
  QStringList named;
  for (std::size_t i = 0; i < records.size() && i < kNamed; ++i) {
    named << QString::number(records[i]);
  }
  QString text = (records.size() == 1 ? QStringLiteral("record ") : QStringLiteral("records ")) +
                 named.join(QStringLiteral(", "));
  // With 13 records the text names the first ten and ends "and 3 more".
  if (records.size() > kNamed) text += QStringLiteral(" and %1 more").arg(records.size() - kNamed);
  return text;
}

// Runs one export with a progress line on a terminal; the line is ended before any message.
template <typename Export>
auto withProgress(Export run) {
  std::optional<ProgressMeter> meter;
  // Without a terminal on standard error there is no meter and the progress callback does nothing.
  if (standardErrorIsTerminal()) {
    meter.emplace([](const QByteArray& text) {
      std::fputs(text.constData(), stderr);
      std::fflush(stderr);
    });
  }
  auto result = run([&meter](std::int64_t done, std::int64_t total) {
    if (meter) meter->update(done, total);
  });
  // Ending the meter's line here lets the caller's messages start on a fresh line.
  if (meter) meter->finish();
  return result;
}

}  // namespace

int runRowsExports(TableDatabase& db, const RowsExportRequest& request) {
  int failures = 0;
  // Both paths are checked before either export runs, so a collision writes nothing.
  for (const QString& path : {request.videoPath, request.timelinePath}) {
    if (!path.isEmpty() && sameFile(path, request.databasePath)) {
      printError(QStringLiteral("%1 is the database itself; choose another output file").arg(path));
      return 1;
    }
  }
  if (!request.videoPath.isEmpty()) {
    const VideoExportResult r = withProgress([&](const ExportProgress& progress) {
      return exportVideo(db, request.videoPath, request.from, request.to, progress);
    });
    if (!r.error.isEmpty()) {
      printError(r.error);
      ++failures;
    } else {
      // Unreadable pictures are reported but do not count as a failure.
      if (r.unreadablePictures > 0) {
        printError(QStringLiteral("%1 picture rows hold no readable JPEG and were left out: %2")
                       .arg(r.unreadablePictures)
                       .arg(recordList(r.unreadableRecords)));
      }
      // durationNs 12500000000 prints as 12.500 s.
      std::printf("%s: %d pictures, %.3f s\n", request.videoPath.toUtf8().constData(), r.frames,
                  double(r.durationNs) / 1e9);
    }
  }
  if (!request.timelinePath.isEmpty()) {
    const TimelineResult r = withProgress([&](const ExportProgress& progress) {
      return exportTimeline(db, request.timelinePath, request.from, request.to, progress);
    });
    if (!r.error.isEmpty()) {
      printError(r.error);
      ++failures;
    } else {
      if (r.undatedAlarms > 0) {
        printError(QStringLiteral("%1 alarms have no readable date and are not drawn")
                       .arg(r.undatedAlarms));
      }
      std::printf("%s: %d alarms, %d minute(s) per bar\n",
                  request.timelinePath.toUtf8().constData(), r.alarms, r.minutesPerBar);
    }
  }
  // Flushed so the result lines are out before the exit code is returned.
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace movarix
