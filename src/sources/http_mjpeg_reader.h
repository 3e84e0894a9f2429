#pragma once
// A camera's stream over http://, read by the program itself (sources/http_stream.h) on a
// thread of its own. A multipart answer (a camera's MJPEG) is split as it is read and only its
// newest whole picture is kept, for the preview to take and decode when it shows one: no
// GStreamer pipeline sees it. (Through appsrc and GStreamer's splitter a picture was copied
// three times and woke two threads on its way; at 320 x 240 that cost more than decoding it.)
// An answer of any other type is passed on as it comes, for a decoder to find out what it is
// (the GStreamer driver's pipeline, camera_gst.h).

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "sources/http_stream.h"
#include "sources/multipart_splitter.h"
#include "sources/picture_feed.h"

namespace movarix {

class HttpMjpegReader {
 public:
  // What the reader hands on, each called on its thread.
  struct Links {
    // An answer that is not multipart: its bytes as they come, and its end.
    std::function<void(const char* data, qsizetype size)> body;
    std::function<void()> ended;
    // The stream failed (before any announcement of it).
    std::function<void(const QString& reason)> failed;
    // A picture came, the split stream ended, or the stream failed: one word for pictures
    // that pile up untaken (the taker takes the newest).
    std::function<void()> announce;
    // The page's viewers, fed with the camera's own bytes while someone watches; null: none.
    std::function<PictureFeed*()> feed;
  };

  // Reads address once start() is called; stops when destroyed.
  HttpMjpegReader(const QUrl& address, Links links);
  ~HttpMjpegReader();
  HttpMjpegReader(const HttpMjpegReader&) = delete;
  HttpMjpegReader& operator=(const HttpMjpegReader&) = delete;

  void start();

  // Any thread: the server answered; its answer is a multipart stream the reader splits; that
  // stream ended.
  bool answered() const { return answered_; }
  bool splitting() const { return split_; }
  bool ended() const { return ended_; }

  // The newest picture split since the last one taken, moved into picture; false when none
  // has come since.
  bool takeNewest(MultipartSplitter::Picture& picture);
  // A taken picture's buffer, once decoded, for the reader to fill with a later one.
  void giveBack(QByteArray bytes);

 private:
  HttpStream::Handlers handlers();
  // Keeps the larger of two buffers for the reader. handoff_ held.
  void keepSpare(QByteArray bytes);

  Links links_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> split_{false};
  std::atomic<bool> ended_{false};
  std::mutex handoff_;
  MultipartSplitter::Picture newest_;
  bool fresh_ = false;
  QByteArray spare_;  // a decoded picture's buffer, for the reader to fill again
  // Made last and so stopped first: nothing it calls outlives the members above.
  std::unique_ptr<HttpStream> stream_;
};

}  // namespace movarix
