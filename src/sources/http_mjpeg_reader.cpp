#include "sources/http_mjpeg_reader.h"

#include <chrono>
#include <utility>

namespace movarix {

HttpMjpegReader::HttpMjpegReader(const QUrl& address, Links links) : links_(std::move(links)) {
  stream_ = std::make_unique<HttpStream>(address, handlers());
}

HttpMjpegReader::~HttpMjpegReader() { stream_.reset(); }

void HttpMjpegReader::start() { stream_->start(); }

HttpStream::Handlers HttpMjpegReader::handlers() {
  HttpStream::Handlers h;
  h.started = [this](const QByteArray& contentType) {
    answered_ = true;
    if (contentType.trimmed().toLower().startsWith("multipart/")) split_ = true;
  };
  h.body = [this](const char* data, qsizetype size) {
    if (split_) return;
    links_.body(data, size);
  };
  h.picture = [this](MultipartSplitter::Picture&& picture) {
    // The viewers get the camera's own bytes, never decoded or encoded again: one copy a
    // picture into a buffer of their own (the reader writes its next picture into this
    // one once it is recycled), shared by every viewer, and only while someone watches.
    PictureFeed* feed = links_.feed();
    if (feed && feed->wanted()) {
      const auto came = std::chrono::steady_clock::now().time_since_epoch();
      feed->publish(QByteArray(reinterpret_cast<const char*>(picture.data()), picture.size),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(came).count());
    }
    bool waiting = false;
    {
      const std::lock_guard<std::mutex> lock(handoff_);
      // A picture replaced untaken gives its buffer back at once.
      if (fresh_) keepSpare(std::move(newest_.bytes));
      newest_ = std::move(picture);
      waiting = std::exchange(fresh_, true);
    }
    // One word for pictures that pile up untaken: the control takes the newest.
    if (!waiting) links_.announce();
  };
  h.spare = [this] {
    const std::lock_guard<std::mutex> lock(handoff_);
    return std::exchange(spare_, QByteArray());
  };
  h.failed = [this](const QString& reason) {
    links_.failed(reason);
    links_.announce();
  };
  h.ended = [this] {
    if (split_) {
      ended_ = true;
      links_.announce();
    } else {
      links_.ended();
    }
  };
  return h;
}

bool HttpMjpegReader::takeNewest(MultipartSplitter::Picture& picture) {
  const std::lock_guard<std::mutex> lock(handoff_);
  if (!fresh_) return false;
  picture = std::move(newest_);
  newest_ = {};
  fresh_ = false;
  return true;
}

void HttpMjpegReader::giveBack(QByteArray bytes) {
  const std::lock_guard<std::mutex> lock(handoff_);
  keepSpare(std::move(bytes));
}

void HttpMjpegReader::keepSpare(QByteArray bytes) {
  if (bytes.capacity() > spare_.capacity()) spare_ = std::move(bytes);
}

}  // namespace movarix
