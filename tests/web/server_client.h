#pragma once
// A small blocking HTTP client for the page's server tests: it writes bytes as given (hostile
// ones included) and reads answers off the socket, every wait bounded by a generous ceiling.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSslSocket>
#include <QTcpSocket>
#include <memory>
#include <optional>
#include <utility>

namespace movarix::test {

// A ceiling on every wait: never reached unless the server is wrong.
constexpr int kCeilingMs = 30000;

struct HttpAnswer {
  int status = 0;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
      if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
  }
  bool has(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
      if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  }
};

class HttpClient {
 public:
  // tls: over TLS, taking whatever certificate the server shows (the tests make their own).
  // from: the loopback address to connect from ("127.0.0.2"), so that a test can be several
  // clients; empty: the system's choice.
  explicit HttpClient(quint16 port, bool tls = false, const QString& from = {}) {
    if (!from.isEmpty()) {
      owned_ = std::make_unique<QTcpSocket>();
      owned_->bind(QHostAddress(from));
      owned_->connectToHost(QStringLiteral("127.0.0.1"), port);
      owned_->waitForConnected(kCeilingMs);
    } else if (tls) {
      auto secure = std::make_unique<QSslSocket>();
      secure->setPeerVerifyMode(QSslSocket::VerifyNone);
      secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
      secure->waitForEncrypted(kCeilingMs);
      owned_ = std::move(secure);
    } else {
      owned_ = std::make_unique<QTcpSocket>();
      owned_->connectToHost(QStringLiteral("127.0.0.1"), port);
      owned_->waitForConnected(kCeilingMs);
    }
  }
  bool connected() const { return owned_->state() == QAbstractSocket::ConnectedState; }
  QTcpSocket& socket() { return *owned_; }

  void send(const QByteArray& bytes) {
    owned_->write(bytes);
    QElapsedTimer clock;
    clock.start();
    while (owned_->bytesToWrite() > 0 && clock.elapsed() < kCeilingMs &&
           owned_->state() == QAbstractSocket::ConnectedState)
      owned_->waitForBytesWritten(100);
  }

  // Bytes until `end` has been read (end included); empty when the connection closed first.
  QByteArray readUntil(const QByteArray& end) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kCeilingMs) {
      const qsizetype at = buffer_.indexOf(end);
      if (at >= 0) {
        QByteArray out = buffer_.left(at + end.size());
        buffer_.remove(0, at + end.size());
        return out;
      }
      if (!more()) return {};
    }
    return {};
  }
  // Exactly n bytes; fewer when the connection closed first.
  QByteArray readExactly(qsizetype n) {
    QElapsedTimer clock;
    clock.start();
    while (buffer_.size() < n && clock.elapsed() < kCeilingMs)
      if (!more()) break;
    QByteArray out = buffer_.left(n);
    buffer_.remove(0, out.size());
    return out;
  }

  // One answer: its status line, its headers and a body of Content-Length bytes.
  std::optional<HttpAnswer> read() {
    const QByteArray head = readUntil("\r\n\r\n");
    if (head.isEmpty()) return std::nullopt;
    HttpAnswer answer;
    const QList<QByteArray> lines = head.left(head.size() - 4).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2 || !first[0].startsWith("HTTP/1.")) return std::nullopt;
    answer.status = first[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    if (answer.has("Content-Length"))
      answer.body = readExactly(answer.header("Content-Length").toLongLong());
    return answer;
  }

  // Whether the server closed the connection (whatever it sent before is dropped).
  bool waitClosed(int ceilingMs = kCeilingMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ceilingMs) {
      if (owned_->state() == QAbstractSocket::UnconnectedState) return true;
      owned_->waitForReadyRead(100);
      owned_->readAll();
    }
    return owned_->state() == QAbstractSocket::UnconnectedState;
  }

  // Waits up to ms for bytes; false when the connection has closed (or nothing came in time).
  bool more(int ms = kCeilingMs) {
    if (owned_->bytesAvailable() == 0 && !owned_->waitForReadyRead(ms)) {
      buffer_ += owned_->readAll();
      return false;
    }
    buffer_ += owned_->readAll();
    return true;
  }

 private:
  std::unique_ptr<QTcpSocket> owned_;
  QByteArray buffer_;
};

// A request's bytes: the method, the target, the given header lines and the body (with its
// Content-Length when there is one).
inline QByteArray requestBytes(const QByteArray& method, const QByteArray& target, quint16 port,
                               const QList<QByteArray>& headers = {}, const QByteArray& body = {}) {
  QByteArray bytes =
      method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
  for (const QByteArray& header : headers) bytes += header + "\r\n";
  if (!body.isEmpty() || method == "POST")
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  return bytes;
}

// One request on a connection of its own (from the given loopback address).
inline std::optional<HttpAnswer> exchange(quint16 port, const QByteArray& bytes,
                                          const QString& from = {}) {
  HttpClient client(port, false, from);
  if (!client.connected()) return std::nullopt;
  client.send(bytes);
  return client.read();
}

}  // namespace movarix::test
