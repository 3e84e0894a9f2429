#pragma once
// Reads the body of an http:// address on a thread of its own and hands each piece on as it
// arrives, for a live stream that never ends (a network camera's MJPEG, say). A plain GET over
// HTTP/1.0, so that the body is never chunked; up to five redirects are followed. The
// address's user and password go only in answer to a 401 from the host the address names
// (sources/http_digest.h): as Digest when it is offered, as Basic only to a Basic challenge,
// never after a redirect to another host.
//
// The exchange has three stages, each with a deadline of its own: connecting (the name looked
// up, then the connection opened), the reply's header, and the body, where only silence is
// limited. The name is looked up on a thread that the reader abandons when it is stopped, and
// every other wait is cut into slices, so that stop() returns within a slice whatever the
// reader is waiting for.
//
// A general HTTP library hands each piece of a live stream across threads several times;
// at ten frames a second that costs more than decoding them. Here one blocking read a piece.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "sources/multipart_splitter.h"

class QTcpSocket;

namespace movarix {

struct HttpReply;

// How the reader reaches a server: the name looked up, then a connection opened. The program
// uses systemDialer() (the system's resolver and a QTcpSocket); tests put in one that hangs.
class HttpDialer {
 public:
  virtual ~HttpDialer() = default;
  // The addresses of a host name; none, with error set, when it has none. May take as long
  // as the resolver does: it is called on a thread of its own, which the reader abandons when
  // it is stopped or out of time, and which holds the dialer until the call returns: that
  // may be after the program's QCoreApplication is gone, so it touches no state of Qt's own.
  virtual QList<QHostAddress> lookUp(const QString& host, QString& error) = 0;
  // Begins connecting the socket (the reader's, on its thread) without waiting.
  virtual void beginConnect(QTcpSocket& socket, const QHostAddress& address, quint16 port) = 0;
  enum class Progress { connected, waiting, failed };
  // Waits at most ms for the connection begun; failed when it was refused or went wrong.
  virtual Progress waitConnected(QTcpSocket& socket, int ms) = 0;
};

std::shared_ptr<HttpDialer> systemDialer();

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

  // The deadlines of the stages. A lookup outlasts the system resolver's own retry (5 s for
  // a server that does not answer, then the next one); a camera on the network connects and
  // answers well within 5 s; a live stream sends a picture at least every few seconds.
  static constexpr int kLookupMs = 12000;
  static constexpr int kConnectMs = 5000;
  static constexpr int kHeaderMs = 5000;   // the whole header, however slowly it comes
  static constexpr int kSilenceMs = 5000;  // the longest silence within the body
  struct Deadlines {
    int lookupMs = kLookupMs;
    int connectMs = kConnectMs;
    int headerMs = kHeaderMs;
    int silenceMs = kSilenceMs;
  };
  // Every wait is cut into slices of this length, so that a stop is noticed within one.
  static constexpr int kSliceMs = 50;
  static constexpr int kMaxRedirects = 5;

  HttpStream(QUrl address, Handlers handlers);
  HttpStream(QUrl address, Handlers handlers, std::shared_ptr<HttpDialer> dialer,
             Deadlines deadlines);
  ~HttpStream();  // stops
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  void start();
  // Ends the reading (within a slice) and waits for the thread.
  void stop();

 private:
  void run();
  // The stages; each returns false (or nothing) when the reading is over, stopped or failed
  // with the reason told.
  bool connect(QTcpSocket& socket, const QUrl& url);
  std::optional<QList<QHostAddress>> lookUp(const QString& host);
  std::optional<HttpReply> readHeader(QTcpSocket& socket, QByteArray& rest);
  void readBody(QTcpSocket& socket, const HttpReply& reply, QByteArray rest);
  // The Authorization value answering a 401 from url, or empty when it is not answered
  // (refusal says why when the credentials themselves are refused).
  QByteArray answer(const HttpReply& reply, const QUrl& url, QString& refusal) const;
  void fail(const QString& reason);

  QUrl address_;
  Handlers handlers_;
  std::shared_ptr<HttpDialer> dialer_;
  Deadlines deadlines_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace movarix
