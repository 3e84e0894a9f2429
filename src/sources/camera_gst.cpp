#include "sources/camera_gst.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "picture/jpeg.h"
#include "runtime/printable_text.h"
#include "sources/address_text.h"
#include "sources/checked_tls_store.h"
#include "sources/http_mjpeg_reader.h"
#include "sources/picture_feed.h"

namespace movarix {

namespace {

// What an address names: a local file (played in a loop) or a URI for GStreamer.
struct Address {
  bool isFile = false;
  QString filePath;  // for a file
  QString uri;       // as given (a file's as a URI): for our own HTTP reader and for masking
  QString scheme;    // lower case; "file" for a file
  GstSourceSettings source;  // what GStreamer's source element is given
};

Address parseAddress(const QString& text, const QString& certificate) {
  Address a;
  const int schemeEnd = text.indexOf(QStringLiteral("://"));
  if (schemeEnd <= 0) {
    a.isFile = true;
    a.filePath = QFileInfo(text).absoluteFilePath();
    a.scheme = QStringLiteral("file");
    a.uri = QUrl::fromLocalFile(a.filePath).toString(QUrl::FullyEncoded);
    a.source.uri = a.uri;
    return a;
  }
  a.scheme = text.left(schemeEnd).toLower();
  a.uri = text;
  a.source.uri = text;
  if (a.scheme == QLatin1String("file")) {
    a.isFile = true;
    a.filePath = QUrl(text).toLocalFile();
    return a;
  }
  QUrl url(text);
  if (url.isValid() && !url.userInfo().isEmpty()) {
    a.source.user = url.userName(QUrl::FullyDecoded);
    a.source.password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());
    a.source.uri = url.toString(QUrl::FullyEncoded);
  }
  if (a.scheme == QLatin1String("https")) a.source.certificate = certificate;
  return a;
}

// Sets an element's property when its kind has one by that name.
void setIfPresent(GstElement* element, const char* property, const QString& value) {
  if (value.isEmpty() || !g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
    return;
  g_object_set(element, property, value.toUtf8().constData(), nullptr);
}

QString errorOf(GError* error) {
  QString text = error ? QString::fromUtf8(error->message) : QString();
  if (error) g_error_free(error);
  return text;
}

// The pipeline of one attempt: source and decoder, then scaling and conversion to the
// preview's size and to 32-bit xRGB, then an appsink that keeps the newest frame only. Video
// that comes as JPEG pictures (MJPEG) is not decoded in the pipeline: its pictures reach the
// appsink as they are, and the preview decodes the ones it shows.
class GstDriver : public CaptureDriver {
 public:
  explicit GstDriver(Address address) : address_(std::move(address)) {}
  ~GstDriver() override { stop(); }

  bool start() override {
    stop();
    failed_ = false;
    error_.clear();
    undecodable_ = 0;
    if (!build()) {
      failed_ = true;
      stop();
      return false;
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      failed_ = true;
      readBus();
      if (error_.isEmpty()) error_ = QStringLiteral("the source cannot be started");
      return false;
    }
    if (reader_) reader_->start();
    return true;
  }

  void stop() override {
    // The reader hands its pieces to the pipeline: it ends first.
    reader_.reset();
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    bus_ = nullptr;
    scale_ = nullptr;
    convert_ = nullptr;
    filter_ = nullptr;
    sink_ = nullptr;
    if (infoCaps_) gst_caps_unref(infoCaps_);
    infoCaps_ = nullptr;
    certificates_.reset();
  }

  QImage takeFrame(QSize size) override {
    if (!pipeline_ || failed_) return {};
    if (size.isValid() && size != size_) setSize(size);
    if (splitting()) return newestPicture();
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0);
    if (!sample) return {};
    if (isJpeg(gst_sample_get_caps(sample))) return decodedJpeg(sample);
    return imageOf(sample);
  }

  void poll() override {
    readBus();
    if (reader_ && reader_->ended() && !failed_) {
      failed_ = true;
      error_ = QStringLiteral("the stream ended");
    }
  }
  bool answered() const override { return reader_ && reader_->answered(); }
  bool failed() const override { return failed_; }

  // The source's words never show the address's password.
  QString errorText() const override { return withoutPassword(error_, address_.uri); }

  bool onNetwork() const override { return !address_.isFile; }

  // The reader announces each picture it splits from a camera's stream, and its failure.
  void setAnnouncer(std::function<void()> ready) override { announce_ = std::move(ready); }
  bool announcing() const override { return splitting() && announce_; }

  // A camera's pictures split from its multipart stream go to the page's viewers as the camera
  // sent them.
  void setPictureFeed(PictureFeed* feed) override { feed_ = feed; }
  bool feedsOwnPictures() const override { return splitting() && feed_; }

 private:
  // The decoded video is scaled and converted in the cheaper order: the colour conversion
  // runs on the smaller picture, the camera's or the preview's (a small camera is converted
  // first, then enlarged; a large one is reduced first). Streaming thread.
  // JPEG pictures go to the appsink as they are.
  static void padAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<GstDriver*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s =
        caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool video = s && g_str_has_prefix(gst_structure_get_name(s), "video/");
    const bool jpeg = isJpeg(caps);
    int width = 0;
    int height = 0;
    const bool sized = video && gst_structure_get_int(s, "width", &width) &&
                       gst_structure_get_int(s, "height", &height);
    if (caps) gst_caps_unref(caps);
    if (jpeg) {
      GstPad* filterPad = gst_element_get_static_pad(self->filter_, "sink");
      if (!gst_pad_is_linked(filterPad)) gst_pad_link(pad, filterPad);
      gst_object_unref(filterPad);
      return;
    }
    if (!video) return;  // audio and other streams are left unlinked
    const bool convertFirst = sized && std::int64_t{width} * height < self->previewPixels_;
    GstElement* first = convertFirst ? self->convert_ : self->scale_;
    GstElement* second = convertFirst ? self->scale_ : self->convert_;
    GstPad* sinkPad = gst_element_get_static_pad(first, "sink");
    if (!gst_pad_is_linked(sinkPad) &&
        gst_element_link_many(first, second, self->filter_, nullptr)) {
      gst_pad_link(pad, sinkPad);
    }
    gst_object_unref(sinkPad);
  }

  // decodebin waits for a multipart stream to announce all its parts, which a live MJPEG
  // stream never does: told that there is one part, it shows the first frame at once.
  static void elementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "multipartdemux") == 0) {
      g_object_set(element, "single-stream", TRUE, nullptr);
    }
  }

  // An http:// camera is read by the program's own reader (http_mjpeg_reader.h), which splits
  // a camera's MJPEG itself; other types go into the pipeline's source for the decoder to find
  // out. A failure goes on the bus as the source's error.
  HttpMjpegReader::Links readerLinks(GstElement* source) {
    GstAppSrc* appsrc = GST_APP_SRC(source);
    HttpMjpegReader::Links links;
    links.body = [appsrc](const char* data, qsizetype size) {
      gst_app_src_push_buffer(appsrc, gst_buffer_new_memdup(data, static_cast<gsize>(size)));
    };
    links.ended = [appsrc] { gst_app_src_end_of_stream(appsrc); };
    links.failed = [source](const QString& reason) {
      GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                                          reason.toUtf8().constData());
      gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, nullptr));
      g_error_free(error);
    };
    links.announce = [this] {
      if (announce_) announce_();
    };
    links.feed = [this] { return feed_; };
    return links;
  }

  bool splitting() const { return reader_ && reader_->splitting(); }

  // The user and password through the source element's own properties (rtspsrc and
  // souphttpsrc have user-id and user-pw), never inside its location.
  void setSourceCredentials(GstElement* source) const {
    setIfPresent(source, "user-id", address_.source.user);
    setIfPresent(source, "user-pw", address_.source.password);
  }
  static void sourceSetup(GstElement*, GstElement* source, gpointer data) {
    static_cast<const GstDriver*>(data)->setSourceCredentials(source);
  }

  // The https source checks the camera's certificate against the system's store, or against
  // the camera's own certificates when the user names a file of them, through a store that
  // notes a refusal. False, with the reason, when the file cannot be read.
  bool checkCertificates(GstElement* source) {
    const QString& file = address_.source.certificate;
    auto store = std::make_unique<CheckedTlsStore>();
    QString reason;
    if (!store->open(file, &reason)) {
      error_ = file.isEmpty()
                   ? QStringLiteral("this system has no TLS support for https://")
                   : QStringLiteral("%1 %2 cannot be read: %3")
                         .arg(QLatin1String(kSourceCertificateKey), printableExcerpt(file), reason);
      return false;
    }
    certificates_ = std::move(store);
    g_object_set(source, "tls-database", certificates_->database(), nullptr);
    return true;
  }

  static GstElement* make(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
  }

  static bool isJpeg(const GstCaps* caps) {
    return caps && gst_caps_get_size(caps) > 0 &&
           gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
  }

  // The decoder stops at JPEG pictures as well as at raw streams.
  static void stopAtJpeg(GstElement* decoder) {
    GstCaps* caps = nullptr;
    g_object_get(decoder, "caps", &caps, nullptr);
    caps = caps ? gst_caps_make_writable(caps) : gst_caps_new_empty();
    gst_caps_append_structure(caps, gst_structure_new_empty("image/jpeg"));
    g_object_set(decoder, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }

  bool build() {
    pipeline_ = gst_pipeline_new(nullptr);
    bus_ = gst_element_get_bus(pipeline_);
    GstElement* source = nullptr;
    GstElement* decoder = nullptr;
    const QByteArray uri = address_.source.uri.toUtf8();
    const bool http =
        address_.scheme == QLatin1String("http") || address_.scheme == QLatin1String("https");
    if (address_.scheme == QLatin1String("http")) {
      // Read by a thread of our own (sources/http_stream.h) into the pipeline, as a live
      // source without buffering: a live MJPEG stream never fills the buffer a player waits
      // for, and would show nothing.
      source = make("appsrc");
      decoder = make("decodebin");
      if (source) {
        // A decoder that falls behind the stream makes the newest pieces wait, up to 4 MB;
        // beyond that they are dropped rather than kept without bound.
        g_object_set(source, "is-live", TRUE, "do-timestamp", TRUE, "block", FALSE, "max-bytes",
                     guint64{4} << 20, nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "upstream");
      }
    } else if (http) {
      // https: GStreamer's HTTP client, for its TLS. The certificate is checked strictly,
      // against the camera's own when the user names one; a redirect is not followed, so that
      // the credentials never go to a host the user did not name (it fails the source, with
      // the server's status).
      source = make("souphttpsrc");
      decoder = make("decodebin");
      if (source) {
        g_object_set(source, "location", uri.constData(), "is-live", TRUE, "do-timestamp", TRUE,
                     "timeout", 5u, "retries", 0, "ssl-strict", TRUE, "automatic-redirect", FALSE,
                     nullptr);
        setSourceCredentials(source);
      }
    } else {
      decoder = make("uridecodebin");
      if (decoder) {
        g_object_set(decoder, "uri", uri.constData(), nullptr);
        // The source element (rtspsrc for rtsp://) is made by the decoder for the URI.
        g_signal_connect(decoder, "source-setup", G_CALLBACK(sourceSetup), this);
      }
    }
    scale_ = make("videoscale");
    convert_ = make("videoconvert");
    filter_ = make("capsfilter");
    sink_ = make("appsink");
    GstElement* parts[] = {source, decoder, scale_, convert_, filter_, sink_};
    bool complete = decoder && scale_ && convert_ && filter_ && sink_ && (source || !http);
    for (GstElement* part : parts) {
      if (part) gst_bin_add(GST_BIN(pipeline_), part);
    }
    if (!complete) {
      error_ = QStringLiteral(
          "a GStreamer element is missing (appsrc, souphttpsrc, decodebin, "
          "videoscale, videoconvert, appsink)");
      return false;
    }
    if (address_.scheme == QLatin1String("https") && !checkCertificates(source)) return false;
    // The newest frame only: older ones are dropped in the streaming thread, never converted
    // by the program. Files play at their own speed; live sources as they come.
    // The preview is a small picture for the eye and the detector's coarse grid: the cheapest
    // scaling (nearest neighbour) and no dithering serve it as well as finer ones.
    // The preview fills the control whatever the camera's shape, as a local camera's does:
    // no black borders that the detector would take for part of the picture.
    g_object_set(scale_, "method", 0, "add-borders", FALSE, nullptr);
    g_object_set(convert_, "dither", 0, nullptr);
    g_object_set(sink_, "max-buffers", 1u, "drop", TRUE, "sync", address_.isFile ? TRUE : FALSE,
                 "enable-last-sample", FALSE, nullptr);
    stopAtJpeg(decoder);
    setSize(size_);
    // Scaling and conversion are linked when the decoded video appears (padAdded).
    if ((source && !gst_element_link(source, decoder)) || !gst_element_link(filter_, sink_)) {
      error_ = QStringLiteral("the pipeline cannot be linked");
      return false;
    }
    g_signal_connect(decoder, "pad-added", G_CALLBACK(padAdded), this);
    if (address_.scheme == QLatin1String("http")) {
      reader_ = std::make_unique<HttpMjpegReader>(QUrl(address_.uri), readerLinks(source));
    }
    g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(elementAdded), nullptr);
    return true;
  }

  void setSize(QSize size) {
    size_ = size;
    previewPixels_ = std::int64_t{size.width()} * size.height();
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, size.width(), "height",
        G_TYPE_INT, size.height(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    gst_caps_append_structure(caps, gst_structure_new_empty("image/jpeg"));
    g_object_set(filter_, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }

  // The frame's pixels as an image without a copy: the image keeps the mapped buffer until it
  // goes. The sample itself is let go at once, since the appsink reuses it. The frames' format
  // is read from their caps once, not at every frame: the caps stay the same object while the
  // format stays.
  QImage imageOf(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps && caps != infoCaps_) {
      if (infoCaps_) gst_caps_unref(infoCaps_);
      infoCaps_ = gst_video_info_from_caps(&info_, caps) ? gst_caps_ref(caps) : nullptr;
    }
    auto* mapped = new GstVideoFrame;
    // Mapping takes a reference to the buffer of its own.
    const bool ok = caps && caps == infoCaps_ && buffer &&
                    gst_video_frame_map(mapped, &info_, buffer, GST_MAP_READ);
    gst_sample_unref(sample);
    if (!ok) {
      delete mapped;
      return {};
    }
    // BGRx in memory is 0xffRRGGBB in a little-endian word: Qt's xRGB32.
    return QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(mapped, 0)),
                  GST_VIDEO_FRAME_WIDTH(mapped), GST_VIDEO_FRAME_HEIGHT(mapped),
                  GST_VIDEO_FRAME_PLANE_STRIDE(mapped, 0), QImage::Format_RGB32, &release, mapped);
  }

  // The newest picture the reader split from a camera's multipart stream, decoded; null when
  // none has come since the last one.
  QImage newestPicture() {
    MultipartSplitter::Picture picture;
    if (!reader_->takeNewest(picture)) return {};
    QImage image = decodedJpeg(picture.data(), static_cast<std::size_t>(picture.size));
    // Decoded, the picture's buffer goes back to the reader for a later one.
    reader_->giveBack(std::move(picture.bytes));
    return image;
  }

  QImage decodedJpeg(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    QImage image;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      image = decodedJpeg(map.data, map.size);
      gst_buffer_unmap(buffer, &map);
    } else {
      image = decodedJpeg(nullptr, 0);
    }
    gst_sample_unref(sample);
    return image;
  }

  // A JPEG picture decoded for the preview. A picture that cannot be decoded counts as no
  // frame; a run of them is a failure of the source, with the decoder's words for it.
  QImage decodedJpeg(const unsigned char* data, std::size_t size) {
    QImage image = data ? jpeg_.decodeFitted(data, size, size_) : QImage();
    if (!image.isNull()) {
      undecodable_ = 0;
    } else if (++undecodable_ >= kUndecodableRun) {
      failed_ = true;
      error_ = QStringLiteral("the pictures cannot be decoded: ") + jpeg_.errorText();
    }
    return image;
  }

  static void release(void* data) {
    auto* frame = static_cast<GstVideoFrame*>(data);
    gst_video_frame_unmap(frame);
    delete frame;
  }

  void readBus() {
    if (!bus_) return;
    while (GstMessage* message = gst_bus_pop_filtered(
               bus_, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (!failed_) {
          error_ = errorOf(error);
          // souphttpsrc says no more than "internal data stream error" for a refused
          // certificate.
          if (certificates_ && certificates_->refused()) {
            error_ = certificateReason();
          }
        } else {
          g_clear_error(&error);
        }
        failed_ = true;
      } else if (address_.isFile) {
        // A file plays in a loop: back to its start.
        gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), 0);
      } else {
        if (!failed_) error_ = QStringLiteral("the stream ended");
        failed_ = true;
      }
      gst_message_unref(message);
    }
  }

  // The words for a certificate that does not pass the check: what the user can do about it.
  QString certificateReason() const {
    return address_.source.certificate.isEmpty()
               ? QStringLiteral(
                     "the camera's certificate does not pass the check against the "
                     "system's store; for a camera with a certificate of its own, name "
                     "it (a PEM file) with %1")
                     .arg(QLatin1String(kSourceCertificateKey))
               : QStringLiteral("the camera's certificate does not pass the check against %1 %2")
                     .arg(QLatin1String(kSourceCertificateKey),
                          printableExcerpt(address_.source.certificate));
  }

  Address address_;
  // https: the store the source checks against.
  std::unique_ptr<CheckedTlsStore> certificates_;
  std::unique_ptr<HttpMjpegReader> reader_;  // http: reads the stream
  std::function<void()> announce_;           // called by the reader: a picture or a failure came
  PictureFeed* feed_ = nullptr;              // the page's viewers, fed by the reader
  GstElement* pipeline_ = nullptr;
  GstBus* bus_ = nullptr;
  GstElement* scale_ = nullptr;
  GstElement* convert_ = nullptr;
  std::atomic<std::int64_t> previewPixels_{0};  // read in the streaming thread
  GstElement* filter_ = nullptr;
  GstElement* sink_ = nullptr;
  GstCaps* infoCaps_ = nullptr;  // the caps info_ was read from (a reference of its own)
  GstVideoInfo info_{};
  JpegDecoder jpeg_;  // user-interface thread (takeFrame)
  // Pictures that could not be decoded, one after the other: a few damaged ones are shown
  // past, a run of them fails the source.
  static constexpr int kUndecodableRun = 10;
  int undecodable_ = 0;
  QSize size_{320, 240};
  bool failed_ = false;
  QString error_;
};

}  // namespace

bool GstCaptureSystem::initialise(QString* error) {
  static QString problem = [] {
    GError* e = nullptr;
    if (!gst_init_check(nullptr, nullptr, &e)) return errorOf(e);
    return QString();
  }();
  if (error) *error = problem;
  return problem.isEmpty();
}

GstCaptureSystem::GstCaptureSystem(QString address, QString certificate)
    : address_(std::move(address)), certificate_(std::move(certificate)) {
  initialise();
}

std::unique_ptr<CaptureDriver> GstCaptureSystem::createDriver(int number) {
  if (number != 1 || !initialise()) return nullptr;
  return std::make_unique<GstDriver>(parseAddress(address_, certificate_));
}

GstSourceSettings GstCaptureSystem::sourceSettings(const QString& address,
                                                   const QString& certificate) {
  return parseAddress(address, certificate).source;
}

QStringList GstCaptureSystem::sourceNames() const { return {shownAddress(address_)}; }

QString GstCaptureSystem::addressProblem(const QString& address) {
  if (address.trimmed().isEmpty()) return QStringLiteral("the source address is empty");
  QString error;
  if (!initialise(&error)) return QStringLiteral("GStreamer cannot start: ") + error;
  const Address a = parseAddress(address, {});
  if (a.isFile) {
    const QFileInfo file(a.filePath);
    if (!file.exists()) return QStringLiteral("no such file: ") + a.filePath;
    if (!file.isFile() || !file.isReadable())
      return QStringLiteral("not a readable file: ") + a.filePath;
    return {};
  }
  const QByteArray scheme = a.scheme.toLatin1();
  if (!gst_uri_protocol_is_supported(GST_URI_SRC, scheme.constData())) {
    return QStringLiteral("unknown address scheme \"%1\" in %2")
        .arg(printableExcerpt(a.scheme), shownAddress(address));
  }
  return {};
}

}  // namespace movarix
