#include "exports/video_export.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "picture/jpeg.h"
#include "recording/recording_store.h"

namespace movarix {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kStepNs = 1'000'000;  // Matroska's default time unit
constexpr auto kHoldNs = std::int64_t(kHoldLastPictureSeconds * double(kNsPerSecond));
// A 时长 beyond a century is no elapsed recording time; it is clamped so that times stay far
// inside 64-bit nanoseconds however many recordings follow each other.
constexpr double kMaxElapsedSeconds = 100.0 * 365 * 86400;
// The most JPEG bytes waiting in appsrc before the reader waits for the muxer: keeps memory flat
// however long the recording is.
constexpr guint64 kMaxQueuedBytes = 8u << 20;
constexpr GstClockTime kErrorPoll = 10 * GST_MSECOND;
// Writing the index and closing the file takes milliseconds; this only ends a hung pipeline.
constexpr GstClockTime kFinishTimeout = 60 * GST_SECOND;

// One picture row as the export reads it.
struct PictureRow {
  int number = 0;
  QString duration;  // 时长: empty in a first-frame row
  QString date;      // 日期
  QByteArray jpeg;
};

// Places pictures on the video's time line (the rule is in the header).
class PictureClock {
 public:
  // Takes note of a picture row, readable or not (a first-frame row begins a recording even
  // when its picture is damaged), and returns the time its picture would have.
  std::int64_t place(const QString& durationText) {
    bool ok = false;
    double elapsed = durationText.toDouble(&ok);
    ok = ok && std::isfinite(elapsed) && elapsed >= 0;
    elapsed = std::min(elapsed, kMaxElapsedSeconds);
    const bool firstFrame = durationText.isEmpty();
    if (!inRecording_ || firstFrame || (ok && elapsed < lastElapsed_)) {
      inRecording_ = true;
      base_ = emitted_ ? lastPts_ + kHoldNs : 0;
      zero_ = ok ? elapsed : 0;
      lastElapsed_ = zero_;
      return floor(base_);
    }
    if (!ok) return floor(lastPts_);
    lastElapsed_ = elapsed;
    return floor(base_ + std::llround((elapsed - zero_) * double(kNsPerSecond)));
  }

  // The picture placed last is written at pts.
  void written(std::int64_t pts) {
    lastPts_ = pts;
    emitted_ = true;
  }

 private:
  // Rounded to the time unit and later than the picture written before.
  std::int64_t floor(std::int64_t pts) const {
    pts = pts / kStepNs * kStepNs;
    return emitted_ ? std::max(pts, lastPts_ + kStepNs) : pts;
  }

  bool inRecording_ = false;
  bool emitted_ = false;
  std::int64_t base_ = 0;     // video time of the recording's first picture
  double zero_ = 0;           // 时长 at that picture
  double lastElapsed_ = 0;    // 时长 of the recording's latest picture
  std::int64_t lastPts_ = 0;  // video time of the latest picture written
};

QString takeErrorText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
  if (error) g_error_free(error);
  g_free(debug);
  gst_message_unref(message);
  return QStringLiteral("GStreamer: %1").arg(text);
}

// appsrc ! matroskamux ! filesink, torn down to NULL and released on every path.
class Pipeline {
 public:
  Pipeline() = default;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (bus_) gst_object_unref(bus_);
    if (pipeline_) gst_object_unref(pipeline_);
  }

  QString build(const QString& path, int width, int height, const QDateTime& created) {
    GError* initError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &initError)) {
      const QString why = initError ? QString::fromUtf8(initError->message) : QString();
      if (initError) g_error_free(initError);
      return QStringLiteral("GStreamer cannot start: %1").arg(why);
    }
    pipeline_ = gst_pipeline_new("movarix-video-export");
    GstElement* elements[3] = {gst_element_factory_make("appsrc", nullptr),
                               gst_element_factory_make("matroskamux", nullptr),
                               gst_element_factory_make("filesink", nullptr)};
    static const char* const kPlugins[3] = {"appsrc (gstreamer1.0-plugins-base)",
                                            "matroskamux (gstreamer1.0-plugins-good)",
                                            "filesink (gstreamer1.0 core)"};
    for (int i = 0; i < 3; ++i) {
      if (!elements[i]) {
        for (GstElement* e : elements) {
          if (e) gst_object_unref(gst_object_ref_sink(e));
        }
        return QStringLiteral("the GStreamer element %1 is missing").arg(kPlugins[i]);
      }
      gst_bin_add(GST_BIN(pipeline_), elements[i]);  // the bin takes the floating reference
    }
    src_ = elements[0];
    GstCaps* caps =
        gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                            "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    g_object_set(src_, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE,
                 "max-bytes", guint64(0), nullptr);
    gst_caps_unref(caps);
    g_object_set(elements[1], "writing-app", "Movarix", nullptr);
    if (created.isValid()) {
      const QDateTime utc = created.toUTC();
      GDateTime* date =
          g_date_time_new_utc(utc.date().year(), utc.date().month(), utc.date().day(),
                              utc.time().hour(), utc.time().minute(), utc.time().second());
      if (date) {
        g_object_set(elements[1], "creation-time", date, nullptr);
        g_date_time_unref(date);
      }
    }
    const QByteArray location = path.toUtf8();
    g_object_set(elements[2], "location", location.constData(), nullptr);
    if (!gst_element_link_many(elements[0], elements[1], elements[2], nullptr)) {
      return QStringLiteral("GStreamer cannot link appsrc, matroskamux and filesink");
    }
    bus_ = gst_element_get_bus(pipeline_);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return failure(QStringLiteral("GStreamer cannot start writing %1").arg(path));
    }
    return {};
  }

  // Hands one JPEG file to the muxer, sharing the bytes (no copy). Waits while the muxer is
  // behind by more than kMaxQueuedBytes. The error text, or empty.
  QString push(const QByteArray& jpeg, std::int64_t pts, std::int64_t duration) {
    auto* held = new QByteArray(jpeg);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<char*>(held->constData()), gsize(held->size()), 0,
        gsize(held->size()), held, [](gpointer p) { delete static_cast<QByteArray*>(p); });
    GST_BUFFER_PTS(buffer) = GstClockTime(pts);
    GST_BUFFER_DTS(buffer) = GstClockTime(pts);
    GST_BUFFER_DURATION(buffer) = GstClockTime(duration);
    if (gst_app_src_push_buffer(GST_APP_SRC(src_), buffer) != GST_FLOW_OK) {  // takes buffer
      return failure(QStringLiteral("GStreamer stopped taking pictures"));
    }
    if (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR)) return takeErrorText(m);
    while (gst_app_src_get_current_level_bytes(GST_APP_SRC(src_)) > kMaxQueuedBytes) {
      if (GstMessage* m = gst_bus_timed_pop_filtered(bus_, kErrorPoll, GST_MESSAGE_ERROR)) {
        return takeErrorText(m);
      }
    }
    return {};
  }

  // Ends the stream, waits until the muxer has written its index and closes the file.
  QString finish() {
    gst_app_src_end_of_stream(GST_APP_SRC(src_));
    GstMessage* m = gst_bus_timed_pop_filtered(bus_, kFinishTimeout,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!m) return QStringLiteral("GStreamer did not finish the file");
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) return takeErrorText(m);
    gst_message_unref(m);
    // filesink closes the file on the way down and reports a failed close (a full disk) then.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (GstMessage* e = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR)) return takeErrorText(e);
    return {};
  }

 private:
  // The bus's own error text when it has one, which says more than the caller's.
  QString failure(const QString& fallback) {
    if (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR)) return takeErrorText(m);
    return fallback;
  }

  GstElement* pipeline_ = nullptr;  // owns the elements
  GstElement* src_ = nullptr;
  GstBus* bus_ = nullptr;
};

// Reads the picture rows of a span one after the other, finding each through the indicator's
// index instead of reading the quiet rows in between.
class PictureReader {
 public:
  PictureReader(TableDatabase& db, const RecordSpan& span) : db_(db), span_(span) {
    db_.goTo(span.first);
  }

  // The next picture row, or nullopt at the end of the span or on a read failure (error()).
  std::optional<PictureRow> next() {
    if (done_) return std::nullopt;
    if (!db_.seekTextFrom(kIndicatorField, kPictureRowMark)) {
      if (!db_.isAfterLast()) error_ = db_.errorText();
      done_ = true;
      return std::nullopt;
    }
    PictureRow row;
    row.number = db_.recordNumber();
    if (row.number > span_.last) {
      done_ = true;
      return std::nullopt;
    }
    row.duration = db_.readField(kDurationField).text;
    if (db_.errorText().isEmpty()) row.date = db_.readField(kDateField).text;
    if (db_.errorText().isEmpty()) row.jpeg = db_.readField(kPictureField).bytes;
    if (!db_.errorText().isEmpty()) {
      error_ = QStringLiteral("cannot read record %1: %2").arg(row.number).arg(db_.errorText());
      done_ = true;
      return std::nullopt;
    }
    db_.skip();
    return row;
  }

  QString error() const { return error_; }

 private:
  TableDatabase& db_;
  RecordSpan span_;
  bool done_ = false;
  QString error_;
};

QDateTime localDateTimeOf(const QString& dateText) {
  const std::optional<std::int64_t> seconds = localSecondsOfDateText(dateText.toUtf8());
  if (!seconds) return {};
  // The seconds count the local wall clock as if it were UTC; read back as such, then taken as
  // local time.
  const QDateTime wall = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
  return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

}  // namespace

VideoExportResult exportVideo(TableDatabase& db, const QString& outputPath, int from, int to,
                              const ExportProgress& progress) {
  VideoExportResult result;
  RecordSpan span;
  result.error = resolveSpan(db, from, to, span);
  if (!result.error.isEmpty()) return result;

  // Only the pictures' headers are read: the video holds the JPEG files as they are.
  JpegDecoder decoder;
  PictureReader reader(db, span);
  PictureClock clock;
  const auto report = [&](int record) {
    if (progress) progress(std::int64_t(record) - span.first + 1, span.rows());
  };

  // The first readable picture gives the track its size; nothing is written before it is found.
  std::optional<PictureRow> pending;
  std::int64_t pendingPts = 0;
  int width = 0, height = 0;
  while (!pending) {
    std::optional<PictureRow> row = reader.next();
    if (!row) break;
    report(row->number);
    const std::int64_t pts = clock.place(row->duration);
    const std::optional<QSize> size = decoder.pictureSize(row->jpeg);
    if (!size) {
      ++result.unreadablePictures;
      result.unreadableRecords.push_back(row->number);
      continue;
    }
    width = size->width();
    height = size->height();
    clock.written(pts);
    pendingPts = pts;
    pending = std::move(row);
  }
  if (!reader.error().isEmpty()) {
    result.error = reader.error();
    return result;
  }
  if (!pending) {
    result.error =
        result.unreadablePictures == 0
            ? QStringLiteral("no picture rows in records %1 to %2").arg(span.first).arg(span.last)
            : QStringLiteral("no readable picture in records %1 to %2 (%3 damaged)")
                  .arg(span.first)
                  .arg(span.last)
                  .arg(result.unreadablePictures);
    return result;
  }

  PendingOutput output(outputPath);
  if (result.error = output.begin(); !result.error.isEmpty()) return result;
  output.file()->close();  // filesink writes the file by its name
  {
    Pipeline pipeline;
    result.error = pipeline.build(output.tempPath(), width, height, localDateTimeOf(pending->date));
    // Each picture is written once the next one's time, and so its own length, is known.
    while (result.error.isEmpty()) {
      std::optional<PictureRow> row = reader.next();
      if (!row) break;
      report(row->number);
      const std::int64_t pts = clock.place(row->duration);
      if (!decoder.pictureSize(row->jpeg)) {
        ++result.unreadablePictures;
        result.unreadableRecords.push_back(row->number);
        continue;
      }
      clock.written(pts);
      result.error = pipeline.push(pending->jpeg, pendingPts, pts - pendingPts);
      ++result.frames;
      pending = std::move(row);
      pendingPts = pts;
    }
    if (result.error.isEmpty()) result.error = reader.error();
    if (result.error.isEmpty()) {
      result.error = pipeline.push(pending->jpeg, pendingPts, kHoldNs);
      ++result.frames;
    }
    if (result.error.isEmpty()) result.error = pipeline.finish();
  }
  if (result.error.isEmpty()) result.error = output.commit();
  if (!result.error.isEmpty()) {
    result.frames = 0;
    return result;
  }
  result.durationNs = pendingPts + kHoldNs;
  if (progress) progress(span.rows(), span.rows());
  return result;
}

}  // namespace movarix
