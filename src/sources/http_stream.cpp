#include "sources/http_stream.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runtime/host_lookup.h"
#include "runtime/printable_text.h"
#include "runtime/socket_low_water.h"
#include "runtime/thread_name.h"
#include "sources/address_text.h"
#include "sources/http_digest.h"
#include "sources/http_reply.h"

namespace movarix {
namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kReadBytes = 64 * 1024;
// The most a reader waits to have in hand before it wakes: within any system's socket buffer.
constexpr qsizetype kMaxLowWater = 512 * 1024;
// A picture that takes longer than this to come is read as it comes, so that silence is still
// told from a slow picture.
constexpr int kSlowPictureMs = 200;
// A camera writes a picture in several pieces within a moment (the part's header, the JPEG,
// the boundary; over a network, segment after segment): waiting this long after the first
// bytes of a burst hands the burst on as one piece, and wakes the pipeline once for it.
constexpr auto kGather = std::chrono::milliseconds(2);
// Lookups abandoned unanswered go on until the resolver gives up; a resolver that never
// answers, and a camera retried every few seconds, could otherwise gather threads without end.
constexpr int kMaxLookups = 8;

class SystemDialer final : public HttpDialer {
 public:
  // The system's resolver itself rather than QHostInfo, whose cache and manager are Qt's
  // statics: a lookup abandoned by the reader may return after they are gone.
  QList<QHostAddress> lookUp(const QString& host, QString& error) override {
    // The port does not change the addresses; the connection is given its own.
    const std::vector<QHostAddress> found = lookUpHost(host.toStdString(), 80, &error);
    return {found.begin(), found.end()};
  }
  // Given an address, the socket connects without a lookup of its own and without waiting.
  void beginConnect(QTcpSocket& socket, const QHostAddress& address, quint16 port) override {
    socket.connectToHost(address, port);
  }
  Progress waitConnected(QTcpSocket& socket, int ms) override {
    if (socket.waitForConnected(ms)) return Progress::connected;
    return socket.state() == QAbstractSocket::UnconnectedState ? Progress::failed
                                                               : Progress::waiting;
  }
};

// A name looked up on a thread of its own. The reader waits for it in slices and abandons it
// when stopped or out of time; the thread holds only this shared state and the dialer, and
// lets both go when the lookup returns, however late.
class NameLookup {
 public:
  // Nothing when kMaxLookups are running already, or no thread can be had.
  static std::shared_ptr<NameLookup> start(std::shared_ptr<HttpDialer> dialer,
                                           const QString& host) {
    if (running_.fetch_add(1) >= kMaxLookups) {
      --running_;
      return nullptr;
    }
    auto lookup = std::make_shared<NameLookup>();
    try {
      std::thread([lookup, dialer = std::move(dialer), host] {
        QString error;
        QList<QHostAddress> addresses = dialer->lookUp(host, error);
        {
          const std::lock_guard guard(lookup->lock_);
          lookup->addresses_ = std::move(addresses);
          lookup->error_ = std::move(error);
          lookup->done_ = true;
        }
        lookup->answered_.notify_all();
        --running_;
      }).detach();
    } catch (const std::system_error&) {
      --running_;
      return nullptr;
    }
    return lookup;
  }

  // Waits at most ms; true once the answer is in, and then addresses() and error() hold it.
  bool wait(int ms) {
    std::unique_lock guard(lock_);
    return answered_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done_; });
  }
  QList<QHostAddress> addresses() {
    const std::lock_guard guard(lock_);
    return addresses_;
  }
  QString error() {
    const std::lock_guard guard(lock_);
    return error_;
  }

 private:
  static inline std::atomic<int> running_{0};
  std::mutex lock_;
  std::condition_variable answered_;
  bool done_ = false;
  QList<QHostAddress> addresses_;
  QString error_;
};

// The next slice of a wait that ends at the deadline.
int sliceOf(const QDeadlineTimer& deadline) {
  return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, HttpStream::kSliceMs));
}

QString seconds(int ms) { return QString::number(ms / 1000.0); }

// The request target in origin form (RFC 9112 section 3.2.1), as the request line and a
// digest response give it.
QByteArray targetOf(const QUrl& url) {
  QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return path;
}

// The GET request (RFC 9112 section 3; Host, RFC 9110 section 7.2), with the answer to a
// challenge when there is one, and no credentials otherwise.
QByteArray requestFor(const QUrl& url, const QByteArray& authorization) {
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';  // an IPv6 address
  if (url.port() != -1) host += ':' + QByteArray::number(url.port());
  QByteArray request = "GET " + targetOf(url) + " HTTP/1.0\r\nHost: " + host +
                       "\r\nUser-Agent: movarix\r\nAccept: */*\r\n";
  if (!authorization.isEmpty()) request += "Authorization: " + authorization + "\r\n";
  return request + "\r\n";
}

// RFC 9110 sections 15.4.2 to 15.4.9: the redirections that carry a Location to follow.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The same scheme, host and port (an origin, RFC 6454 section 4): where the user's
// credentials may go.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(80) == b.port(80);
}

}  // namespace

std::shared_ptr<HttpDialer> systemDialer() {
  static const std::shared_ptr<HttpDialer> dialer = std::make_shared<SystemDialer>();
  return dialer;
}

HttpStream::HttpStream(QUrl address, Handlers handlers)
    : HttpStream(std::move(address), std::move(handlers), systemDialer(), Deadlines()) {}

HttpStream::HttpStream(QUrl address, Handlers handlers, std::shared_ptr<HttpDialer> dialer,
                       Deadlines deadlines)
    : address_(std::move(address)),
      handlers_(std::move(handlers)),
      dialer_(std::move(dialer)),
      deadlines_(deadlines) {}

HttpStream::~HttpStream() { stop(); }

void HttpStream::start() {
  stop();
  stopping_ = false;
  thread_ = std::thread([this] {
    nameThisThread("camera-reader");
    run();
  });
}

void HttpStream::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void HttpStream::fail(const QString& reason) {
  if (!stopping_ && handlers_.failed) handlers_.failed(reason);
}

void HttpStream::run() {
  QTcpSocket socket;
  QUrl url = address_;
  QByteArray authorization;  // the answer to a challenge from this address, once one came
  for (int redirects = 0;;) {
    if (!connect(socket, url)) return;
    socket.write(requestFor(url, authorization));
    QByteArray rest;
    const std::optional<HttpReply> reply = readHeader(socket, rest);
    if (!reply) return;
    // RFC 9110 section 11.6.1: the request is made once more with credentials answering the
    // challenge; a 401 to that is the server's refusal.
    if (reply->status == 401 && authorization.isEmpty()) {
      QString refusal;
      authorization = answer(*reply, url, refusal);
      if (!refusal.isEmpty()) return fail(refusal);
      if (!authorization.isEmpty()) continue;
    }
    // RFC 9110 section 10.2.2: Location is resolved against the address asked for.
    if (isRedirect(reply->status) && !reply->location.isEmpty()) {
      if (redirects >= kMaxRedirects) {
        return fail(QStringLiteral("too many redirects (more than %1)").arg(kMaxRedirects));
      }
      ++redirects;
      const QUrl next = url.resolved(QUrl::fromEncoded(reply->location));
      if (next.scheme() != QLatin1String("http")) {
        return fail(QStringLiteral("redirected to %1, which is not http").arg(shownAddress(next)));
      }
      url = next;
      authorization.clear();
      continue;
    }
    if (reply->status != 200) {
      return fail(
          QStringLiteral("HTTP %1 %2").arg(reply->status).arg(printableExcerpt(reply->reason)));
    }
    return readBody(socket, *reply, std::move(rest));
  }
}

QByteArray HttpStream::answer(const HttpReply& reply, const QUrl& url, QString& refusal) const {
  // The credentials are the address's own, and go only to the host it names: a redirect to
  // another host (absolute or "//host") is never answered with them.
  const QString user = address_.userName();
  const QString password = address_.password();
  if (user.isEmpty() || !sameOrigin(url, address_)) return {};
  if (hasControlCharacter(user) || hasControlCharacter(password)) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      std::fprintf(stderr,
                   "movarix: the camera's user or password holds a control character (a CR or "
                   "LF, say): it is never sent\n");
    }
    refusal = QStringLiteral("the user or password holds a control character, and is not sent");
    return {};
  }
  const AuthOffer offer = parseAuthOffer(reply.challenges);
  if (offer.digest) {
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return digestAuthorization(*offer.digest, user, password, "GET", targetOf(url), cnonce, 1);
  }
  if (offer.basic) return basicAuthorization(user, password);
  return {};
}

// Connecting (RFC 9112 section 9.1): the host's addresses tried in turn until one connects,
// all within deadlines_.connectMs once they are known.
bool HttpStream::connect(QTcpSocket& socket, const QUrl& url) {
  socket.abort();
  const std::optional<QList<QHostAddress>> addresses = lookUp(url.host());
  if (!addresses) return false;
  const quint16 port = static_cast<quint16>(url.port(80));
  const QDeadlineTimer deadline(deadlines_.connectMs);
  QString error;
  for (const QHostAddress& address : *addresses) {
    socket.abort();
    dialer_->beginConnect(socket, address, port);
    for (HttpDialer::Progress progress = HttpDialer::Progress::waiting;
         progress != HttpDialer::Progress::failed;) {
      if (stopping_) return false;
      if (deadline.hasExpired()) {
        fail(QStringLiteral("no connection to %1 within %2 s")
                 .arg(url.host(), seconds(deadlines_.connectMs)));
        return false;
      }
      progress = dialer_->waitConnected(socket, sliceOf(deadline));
      if (progress == HttpDialer::Progress::connected) return true;
    }
    error = socket.errorString();
  }
  fail(error);
  return false;
}

std::optional<QList<QHostAddress>> HttpStream::lookUp(const QString& host) {
  if (QHostAddress literal; literal.setAddress(host)) return QList<QHostAddress>{literal};
  // The resolver takes names in their ASCII form (RFC 5891), as the URL's own may not be.
  const QString name = QString::fromLatin1(QUrl::toAce(host));
  if (name.isEmpty()) {
    fail(QStringLiteral("%1 is not a host name").arg(printableExcerpt(host)));
    return std::nullopt;
  }
  const std::shared_ptr<NameLookup> lookup = NameLookup::start(dialer_, name);
  if (!lookup) {
    fail(QStringLiteral("too many name lookups are still waiting for an answer"));
    return std::nullopt;
  }
  const QDeadlineTimer deadline(deadlines_.lookupMs);
  while (!lookup->wait(sliceOf(deadline))) {
    if (stopping_) return std::nullopt;
    if (deadline.hasExpired()) {
      fail(QStringLiteral("no address for %1 within %2 s").arg(host, seconds(deadlines_.lookupMs)));
      return std::nullopt;
    }
  }
  if (stopping_) return std::nullopt;
  QList<QHostAddress> addresses = lookup->addresses();
  if (addresses.isEmpty()) {
    const QString error = lookup->error();
    fail(error.isEmpty() ? QStringLiteral("%1 has no address").arg(host)
                         : QStringLiteral("no address for %1: %2").arg(host, error));
    return std::nullopt;
  }
  return addresses;
}

// The reply's header (RFC 9112 section 2.1: the status line, the fields, an empty line),
// whole within deadlines_.headerMs of the request however slowly it comes; rest takes what
// came after it, the body's first bytes.
std::optional<HttpReply> HttpStream::readHeader(QTcpSocket& socket, QByteArray& rest) {
  const QDeadlineTimer deadline(deadlines_.headerMs);
  QByteArray header;
  qsizetype bodyAt = 0;
  qsizetype end = -1;
  for (qsizetype from = 0; (end = replyHeaderEnd(header, from, bodyAt)) < 0;) {
    if (header.size() > kMaxHeaderBytes) {
      fail(QStringLiteral("the reply's header is too long"));
      return std::nullopt;
    }
    from = std::max<qsizetype>(0, header.size() - 2);
    while (socket.bytesAvailable() == 0) {
      if (stopping_) return std::nullopt;
      if (socket.state() == QAbstractSocket::UnconnectedState) {
        fail(QStringLiteral("the server closed the connection without a reply"));
        return std::nullopt;
      }
      if (deadline.hasExpired()) {
        fail(QStringLiteral("no whole reply within %1 s").arg(seconds(deadlines_.headerMs)));
        return std::nullopt;
      }
      socket.waitForReadyRead(sliceOf(deadline));
    }
    header += socket.read(kMaxHeaderBytes + 1 - header.size());
  }
  rest = header.mid(bodyAt);
  header.truncate(end);
  std::optional<HttpReply> reply = parseHttpReply(header);
  if (!reply) fail(QStringLiteral("the reply is not HTTP"));
  return reply;
}

// The body, read as it comes until the server closes the connection (RFC 9112 section 6.3,
// an HTTP/1.0 reply without a length); a multipart stream (RFC 2046 section 5.1) is split
// into its pictures here. Silence longer than deadlines_.silenceMs ends it.
void HttpStream::readBody(QTcpSocket& socket, const HttpReply& reply, QByteArray rest) {
  if (handlers_.started) handlers_.started(reply.contentType);
  // A camera's multipart stream is split here, as it is read: each picture is copied once,
  // from the socket into the splitter, and a part that never ends, or declares gigabytes,
  // ends the stream with the reason instead of taking memory without bound.
  MultipartSplitter splitter(reply.contentType);
  QByteArray piece(splitter.splitting() ? 0 : kReadBytes, Qt::Uninitialized);
  // The piece goes on before the splitter takes it in: a part that ends in it moves the
  // splitter to a new buffer.
  const auto deliver = [&](const char* data, qint64 n) {
    if (handlers_.body) handlers_.body(data, n);
    if (!splitter.splitting()) return true;
    if (!splitter.took(n)) return false;
    MultipartSplitter::Picture picture;
    if (handlers_.picture && splitter.takePicture(picture)) {
      handlers_.picture(std::move(picture));
      if (handlers_.spare) splitter.recycle(handlers_.spare());
    }
    return true;
  };
  if (!rest.isEmpty()) {
    char* into = splitter.splitting() ? splitter.room(rest.size()) : piece.data();
    if (splitter.splitting()) std::memcpy(into, rest.constData(), static_cast<size_t>(rest.size()));
    if (!deliver(splitter.splitting() ? into : rest.constData(), rest.size()))
      return fail(splitter.reason());
  }
  // The reader sleeps until the rest of a picture of declared length is in, rather than
  // waking for each piece of it (over a network, segment after segment).
  int lowWater = 1;
  const auto wakeAt = [&](qsizetype bytes) {
    const int wanted = static_cast<int>(std::clamp<qsizetype>(bytes, 1, kMaxLowWater));
    if (wanted != lowWater && setReadLowWater(socket.socketDescriptor(), wanted)) lowWater = wanted;
  };
  for (;;) {
    if (stopping_) return;
    if (socket.bytesAvailable() == 0) {
      wakeAt(splitter.missing());
      const QDeadlineTimer silence(deadlines_.silenceMs);
      const QDeadlineTimer slow(kSlowPictureMs);
      while (!socket.waitForReadyRead(sliceOf(silence))) {
        if (stopping_) return;
        if (socket.state() == QAbstractSocket::UnconnectedState) {
          if (handlers_.ended) handlers_.ended();
          return;
        }
        if (silence.hasExpired()) {
          return fail(QStringLiteral("the stream sent nothing for %1 s")
                          .arg(seconds(deadlines_.silenceMs)));
        }
        if (slow.hasExpired()) wakeAt(1);
      }
    }
    // Split here, a picture wakes nothing else: the bytes are read as they come.
    if (!splitter.splitting() && socket.bytesAvailable() < kReadBytes) {
      std::this_thread::sleep_for(kGather);
      socket.waitForReadyRead(0);  // takes in what came meanwhile
    }
    // The splitter is asked for room for what has come, not for a whole read's worth: its
    // buffer, sized for a picture like the last, then seldom has to grow.
    const qint64 want = splitter.splitting()
                            ? std::clamp<qint64>(socket.bytesAvailable(), 1, kReadBytes)
                            : kReadBytes;
    char* into = splitter.splitting() ? splitter.room(want) : piece.data();
    const qint64 n = socket.read(into, want);
    if (n < 0) return fail(socket.errorString());
    if (n > 0 && !deliver(into, n)) return fail(splitter.reason());
  }
}

}  // namespace movarix
