#include "sources/http_stream.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "runtime/printable_text.h"
#include "runtime/socket_low_water.h"
#include "sources/address_text.h"
#include "sources/http_digest.h"
#include "sources/http_reply.h"

namespace movarix {
namespace {

// Waits are sliced so that a stop is noticed soon.
constexpr int kSliceMs = 200;
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kReadBytes = 64 * 1024;
// The most a reader waits to have in hand before it wakes: within any system's socket buffer.
constexpr qsizetype kMaxLowWater = 512 * 1024;
// A camera writes a picture in several pieces within a moment (the part's header, the JPEG,
// the boundary; over a network, segment after segment): waiting this long after the first
// bytes of a burst hands the burst on as one piece, and wakes the pipeline once for it.
constexpr auto kGather = std::chrono::milliseconds(2);

// The request target, as the request line and a digest response give it.
QByteArray targetOf(const QUrl& url) {
  QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return path;
}

// The GET request; the user and password go as basic authentication unless a digest
// authorization is given.
QByteArray requestFor(const QUrl& url, const QByteArray& digest = {}) {
  const QByteArray path = targetOf(url);
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';  // an IPv6 address
  if (url.port() != -1) host += ':' + QByteArray::number(url.port());
  QByteArray request =
      "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: movarix\r\nAccept: */*\r\n";
  if (!digest.isEmpty()) {
    request += "Authorization: " + digest + "\r\n";
  } else if (!url.userName().isEmpty()) {
    const QByteArray credentials =
        (url.userName() + QLatin1Char(':') + url.password()).toUtf8().toBase64();
    request += "Authorization: Basic " + credentials + "\r\n";
  }
  return request + "\r\n";
}

}  // namespace

HttpStream::HttpStream(QUrl address, Handlers handlers)
    : address_(std::move(address)), handlers_(std::move(handlers)) {}

HttpStream::~HttpStream() { stop(); }

void HttpStream::start() {
  stop();
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void HttpStream::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void HttpStream::run() {
  QTcpSocket socket;
  // Waits up to kWaitMs in slices for what ready() says; false when stopped or timed out.
  const auto waitFor = [&](const std::function<bool(int)>& ready) {
    for (int waited = 0; waited < kWaitMs && !stopping_; waited += kSliceMs) {
      if (ready(kSliceMs)) return true;
      if (socket.state() == QAbstractSocket::UnconnectedState) return false;
    }
    return false;
  };
  const auto fail = [&](const QString& reason) {
    if (!stopping_ && handlers_.failed) handlers_.failed(reason);
  };

  QUrl url = address_;
  QByteArray digest;  // the answer to the server's digest challenge, once it has sent one
  for (int redirects = 0;; ++redirects) {
    socket.abort();
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!waitFor([&](int ms) { return socket.waitForConnected(ms); })) {
      if (stopping_) return;
      fail(socket.state() == QAbstractSocket::UnconnectedState
               ? socket.errorString()
               : QStringLiteral("no connection to %1 within 5 s").arg(url.host()));
      return;
    }
    socket.write(requestFor(url, digest));

    QByteArray header;
    qsizetype end = -1;
    while ((end = header.indexOf("\r\n\r\n")) < 0) {
      if (header.size() > kMaxHeaderBytes)
        return fail(QStringLiteral("the reply's header is too long"));
      if (socket.bytesAvailable() == 0 &&
          !waitFor([&](int ms) { return socket.waitForReadyRead(ms); })) {
        if (stopping_) return;
        return fail(socket.state() == QAbstractSocket::UnconnectedState
                        ? QStringLiteral("the server closed the connection without a reply")
                        : QStringLiteral("no reply within 5 s"));
      }
      header += socket.readAll();
    }
    QByteArray rest = header.mid(end + 4);
    header.truncate(end);
    const std::optional<HttpReply> reply = parseHttpReply(header);
    if (!reply) return fail(QStringLiteral("the reply is not HTTP"));
    // A camera that wants digest authentication is asked once more with the answer.
    if (reply->status == 401 && digest.isEmpty() && !url.userName().isEmpty()) {
      if (const std::optional<DigestChallenge> challenge =
              parseDigestChallenge(reply->digestChallenge)) {
        const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        digest = digestAuthorization(*challenge, url.userName(), url.password(), "GET",
                                     targetOf(url), cnonce, 1);
        --redirects;  // the same address again, not a redirect
        continue;
      }
    }
    const bool redirect = reply->status == 301 || reply->status == 302 || reply->status == 303 ||
                          reply->status == 307 || reply->status == 308;
    if (redirect && !reply->location.isEmpty()) {
      if (redirects >= kMaxRedirects) {
        return fail(QStringLiteral("too many redirects (more than %1)").arg(kMaxRedirects));
      }
      const QUrl next = url.resolved(QUrl::fromEncoded(reply->location));
      if (next.scheme() != QLatin1String("http")) {
        return fail(QStringLiteral("redirected to %1, which is not http").arg(shownAddress(next)));
      }
      url = next;
      digest.clear();
      continue;
    }
    if (reply->status != 200) {
      return fail(
          QStringLiteral("HTTP %1 %2").arg(reply->status).arg(printableExcerpt(reply->reason)));
    }

    if (handlers_.started) handlers_.started(reply->contentType);
    // A camera's multipart stream is split here, as it is read: each picture is copied once,
    // from the socket into the splitter, and a part that never ends, or declares gigabytes,
    // ends the stream with the reason instead of taking memory without bound.
    MultipartSplitter splitter(reply->contentType);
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
      if (splitter.splitting())
        std::memcpy(into, rest.constData(), static_cast<size_t>(rest.size()));
      if (!deliver(splitter.splitting() ? into : rest.constData(), rest.size()))
        return fail(splitter.reason());
    }
    // The reader sleeps until the rest of a picture of declared length is in, rather than
    // waking for each piece of it (over a network, segment after segment). A picture slower
    // than a slice is read as it comes, so that silence is still told from a slow picture.
    int lowWater = 1;
    const auto wakeAt = [&](qsizetype bytes) {
      const int wanted = static_cast<int>(std::clamp<qsizetype>(bytes, 1, kMaxLowWater));
      if (wanted != lowWater && setReadLowWater(socket.socketDescriptor(), wanted))
        lowWater = wanted;
    };
    const auto readable = [&](int ms) {
      if (socket.waitForReadyRead(ms)) return true;
      wakeAt(1);
      return false;
    };
    for (;;) {
      if (socket.bytesAvailable() == 0) {
        wakeAt(splitter.missing());
        if (!waitFor(readable)) {
          if (stopping_) return;
          if (socket.state() == QAbstractSocket::UnconnectedState) {
            if (handlers_.ended) handlers_.ended();
            return;
          }
          return fail(QStringLiteral("the stream sent nothing for 5 s"));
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
}

}  // namespace movarix
