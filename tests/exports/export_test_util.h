#pragma once
// A recording database built row by row for the export tests, with real JPEG pictures that
// differ from each other, and a reader of Matroska files through GStreamer.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

#include "picture/jpeg.h"
#include "recording/recording_store.h"
#include "recording/recording_test_util.h"
#include "recording/table_database.h"
#include "support/jpeg_bytes.h"

namespace movarix::test {

// A JPEG picture of the given size whose colours depend on `seed`, so that pictures can be
// told apart by their bytes.
inline QByteArray seededJpeg(int seed, int width = 96, int height = 72) {
  return recordedJpegOfBmp(makeBmp(width, height, 24, [seed](int x, int y) {
    return std::uint32_t((x * 3 + seed * 40) & 0xFF) |
           (std::uint32_t((y * 2 + seed * 70) & 0xFF) << 8) |
           (std::uint32_t((seed * 90) & 0xFF) << 16);
  }));
}

// Appends recording rows to a fresh recording database in a temporary folder.
class RecordingBuilder {
 public:
  RecordingBuilder() {
    dbPath_ = prepareRecordingStore(dir_.path(), db_);
    db_.open(dbPath_);
  }
  bool first(const QDateTime& at, const QByteArray& jpeg) {
    return appendFirstFrameRow(db_, jpeg, at);
  }
  bool alarm(const QDateTime& at, double elapsed, const QByteArray& jpeg) {
    return appendAlarmRow(db_, jpeg, elapsed, at);
  }
  bool quiet(const QDateTime& at, double elapsed) { return appendQuietRow(db_, elapsed, at); }

  TableDatabase& db() { return db_; }
  QString dbPath() const { return dbPath_; }
  QString folder() const { return dir_.path(); }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  TableDatabase db_;
  QString dbPath_;
};

struct MkvFrame {
  std::int64_t pts = -1;
  std::int64_t duration = -1;
  QByteArray bytes;
};

// Demultiplexes a Matroska file: every video frame with its time and bytes, as a player gets
// them. Empty when the file cannot be read.
inline std::vector<MkvFrame> readMkvFrames(const QString& path) {
  gst_init(nullptr, nullptr);
  std::vector<MkvFrame> frames;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("matroskademux", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, demux, sink, nullptr);
  g_object_set(src, "location", path.toUtf8().constData(), nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_element_link(src, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                     GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(data), "sink");
                     if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
                     gst_object_unref(sinkPad);
                   }),
                   sink);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        frames.push_back(
            {std::int64_t(GST_BUFFER_PTS(buffer)), std::int64_t(GST_BUFFER_DURATION(buffer)),
             QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size))});
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return frames;
}

// What gst-discoverer-1.0 says about a file: its duration in nanoseconds (-1 when it names
// none) and its whole report.
struct Discovered {
  std::int64_t durationNs = -1;
  QString report;
};

inline Discovered discover(const QString& path) {
  Discovered d;
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0"));
  if (tool.isEmpty()) return d;
  QProcess p;
  p.start(tool, {path});
  if (!p.waitForFinished(60000)) return d;
  d.report = QString::fromUtf8(p.readAllStandardOutput());
  // "  Duration: 0:00:07.500000000"
  const qsizetype at = d.report.indexOf(QStringLiteral("Duration: "));
  if (at < 0) return d;
  const QStringList parts = d.report.mid(at + 10).section('\n', 0, 0).trimmed().split(':');
  if (parts.size() != 3) return d;
  const QStringList seconds = parts[2].split('.');
  if (seconds.size() != 2) return d;
  d.durationNs =
      (parts[0].toLongLong() * 3600 + parts[1].toLongLong() * 60 + seconds[0].toLongLong()) *
          1'000'000'000LL +
      seconds[1].leftJustified(9, '0').left(9).toLongLong();
  return d;
}

}  // namespace movarix::test
