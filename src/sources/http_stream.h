#pragma once
// Reads the body of an http:// address on a thread of its own and hands each piece on as it
// arrives, for a live stream that never ends (a network camera's MJPEG, say). A plain GET over
// HTTP/1.0, so that the body is never chunked; the address's user and password go as basic
// authentication, or as a digest answer when the camera challenges for one; up to five
// redirects are followed. Connecting, the header and every later
// read wait at most five seconds.
//
// A general HTTP library hands each piece of a live stream across threads several times;
// at ten frames a second that costs more than decoding them. Here one blocking read a piece.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <thread>

#include "sources/multipart_splitter.h"

namespace movarix {

class HttpStream {
 public:
  // Called on the reading thread, in this order: started once with the body's content type,
  // then body for each piece and, for a multipart stream, picture for each part's body as it
  // ends (the newest one only when several end in one read); at the end either failed (with
  // the reason) or ended (the server closed the stream). Nothing is called after stop() has
  // returned.
  struct Handlers {
    std::function<void(const QByteArray& contentType)> started;
    std::function<void(const char* data, qsizetype size)> body;
    std::function<void(MultipartSplitter::Picture&& picture)> picture;
    // After picture: a buffer of an earlier picture that is no longer needed, to read a later
    // one into (or an empty one).
    std::function<QByteArray()> spare;
    std::function<void(const QString& reason)> failed;
    std::function<void()> ended;
  };

  static constexpr int kWaitMs = 5000;
  static constexpr int kMaxRedirects = 5;

  HttpStream(QUrl address, Handlers handlers);
  ~HttpStream();  // stops
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  void start();
  // Ends the reading (within a fifth of a second) and waits for the thread.
  void stop();

 private:
  void run();

  QUrl address_;
  Handlers handlers_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace movarix
