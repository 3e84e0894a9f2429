#pragma once
// A dialer for the HTTP reader (sources/http_stream.h) that reaches 127.0.0.1 whatever host
// name it is given, so that a test's one server can stand for several hosts, and that can be
// made to hang in the name lookup or in connecting. It tells when the reader is held there,
// so that a test waits for that rather than for a guessed time.

#include <QTcpSocket>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sources/http_stream.h"

namespace movarix::test {

class HangingDialer : public HttpDialer {
 public:
  enum class Hang { nowhere, lookup, connect };
  explicit HangingDialer(Hang hang = Hang::nowhere) : hang_(hang) {}

  QList<QHostAddress> lookUp(const QString& host, QString& error) override {
    std::unique_lock guard(lock_);
    hosts.append(host);
    if (hang_ == Hang::lookup) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return released_; });
      error = QStringLiteral("released");
      ++lookupsReturned_;
      changed_.notify_all();
      return {};
    }
    ++lookupsReturned_;
    return {QHostAddress(QHostAddress::LocalHost)};
  }
  // A hanging connection is never begun: the socket waits as for a server that never answers.
  void beginConnect(QTcpSocket& socket, const QHostAddress& address, quint16 port) override {
    if (hang_ != Hang::connect) socket.connectToHost(address, port);
  }
  Progress waitConnected(QTcpSocket& socket, int ms) override {
    if (hang_ == Hang::connect) {
      std::unique_lock guard(lock_);
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return released_; });
      return Progress::waiting;
    }
    if (socket.waitForConnected(ms)) return Progress::connected;
    return socket.state() == QAbstractSocket::UnconnectedState ? Progress::failed
                                                               : Progress::waiting;
  }

  // Waits until the reader is held in the hang; limitMs is a deadline only.
  bool waitHeld(int limitMs = 10000) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return held_; });
  }
  // Lets a held lookup return, and waits until it has: the reader's abandoned lookup then
  // ends and lets the dialer go.
  void release() {
    std::unique_lock guard(lock_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(10),
                      [this] { return lookupsReturned_ == hosts.size(); });
  }

  QList<QString> hosts;  // the names looked up (under lock_ while the reader runs)

 private:
  const Hang hang_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  qsizetype lookupsReturned_ = 0;
};

}  // namespace movarix::test
