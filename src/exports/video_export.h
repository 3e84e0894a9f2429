#pragma once
// Video export: the picture rows of a recording database as one Matroska file of MJPEG frames,
// written through GStreamer without decoding or re-encoding the recorded JPEG bytes.
//
// Where each picture goes on the video's time line:
// - Pictures follow record order. A recording begins at its first-frame row (a picture row
//   with an empty 时长); a 时长 smaller than the one before also begins one, since elapsed
//   time only grows within a recording.
// - Within a recording a picture sits at its 时长 (the first-frame row at 0), counted from the
//   recording's first picture in the span; so the span starts at 0 even when it begins in the
//   middle of a recording. Each picture stays on screen until the next one, as long as the
//   room looked like that.
// - Recordings follow each other without the time between them (that can be days): the last
//   picture of a recording stays for kHoldLastPictureSeconds, then the next recording begins.
//   The last picture of the span stays as long, so the video lasts last time + that hold.
// - Times are rounded to the millisecond (Matroska's time unit) and strictly increase; a
//   picture whose 时长 is not a number follows its predecessor by one millisecond.
// The 日期 of the span's first picture becomes the file's creation date.
//
// The video track declares the size of the first picture. A later picture of another size is
// written as it is: each MJPEG frame carries its own size, which players follow.

#include <QString>
#include <climits>
#include <cstdint>
#include <vector>

#include "exports/export_common.h"
#include "recording/table_database.h"

namespace movarix {

inline constexpr double kHoldLastPictureSeconds = 1.0;

struct VideoExportResult {
  QString error;               // empty on success; otherwise one line saying what went wrong
  int frames = 0;              // pictures written
  int unreadablePictures = 0;  // picture rows whose bytes are no JPEG: left out
  std::vector<int> unreadableRecords;  // their record numbers, in order
  std::int64_t durationNs = 0;         // the video's length
};

// Writes the picture rows among records from..to (to = INT_MAX: up to the last record) of the
// current database of db to outputPath, replacing a file there only when the whole video is
// written; on failure no file is left at outputPath or beside it. Reads db through its own
// operations and moves its position. progress, when given, hears rows done of rows in the span.
// Fails for: no current database or one without the recording fields, from after to, a span
// outside the records, a span without a readable picture, an output path that cannot be
// written, and GStreamer failures (the muxer plugin missing, a full disk).
VideoExportResult exportVideo(TableDatabase& db, const QString& outputPath, int from = 1,
                              int to = INT_MAX, const ExportProgress& progress = {});

}  // namespace movarix
