#pragma once
// The page's server on 127.0.0.1 with a fake monitor and a library double that records what
// it was asked, for the server tests.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "web/password.h"
#include "web/server_client.h"
#include "web/web_server.h"

namespace movarix::test {

constexpr char kTestPassword[] = "correct horse";

// The hash of kTestPassword, made once a test program (a hash costs most of a second).
inline const QByteArray& testPasswordHash() {
  static const QByteArray hash = hashPassword(kTestPassword);
  return hash;
}

class FakeMonitor : public MonitorLink {
 public:
  MonitorStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void setStatus(const MonitorStatus& status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Answers from another thread, as the window's thread would: recording as asked.
  void setRecording(bool on, std::function<void(RecordOutcome)> done) override {
    std::lock_guard lock(mutex_);
    answering_.emplace_back([on, done] {
      done(RecordOutcome{on, on ? QStringLiteral("recording to rows.db") : QString()});
    });
  }
  ~FakeMonitor() override {
    for (std::thread& thread : answering_) thread.join();
  }
  QString databasePath() const override { return {}; }

 private:
  mutable std::mutex mutex_;
  MonitorStatus status_;
  std::vector<std::thread> answering_;
};

// Answers each call with a line naming it and its arguments, so that a test sees how the
// server parsed them.
class EchoLibrary : public WebLibrary {
 public:
  WebAnswer days() override { return json("days"); }
  WebAnswer alarms(QDate day) override {
    return json("alarms " + day.toString(Qt::ISODate).toUtf8());
  }
  WebAnswer episodes(QDate day, std::int64_t before) override {
    return json("episodes " + day.toString(Qt::ISODate).toUtf8() + " " +
                QByteArray::number(qint64(before)));
  }
  WebAnswer picture(std::int64_t record) override {
    return {200, "image/jpeg", "picture " + QByteArray::number(qint64(record))};
  }
  WebAnswer thumbnail(std::int64_t record) override {
    return {200, "image/jpeg", "thumbnail " + QByteArray::number(qint64(record))};
  }
  WebAnswer span(std::int64_t from, std::int64_t to) override {
    return json("span " + QByteArray::number(qint64(from)) + " " + QByteArray::number(qint64(to)));
  }

 private:
  static WebAnswer json(const QByteArray& call) {
    return {200, "application/json", "{\"call\":\"" + call + "\"}"};
  }
};

// Waits for condition, checking every few milliseconds, up to a generous ceiling.
inline bool waitFor(const std::function<bool()>& condition, int ceilingMs = kCeilingMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > ceilingMs) return false;
    QTest::qWait(10);
  }
  return true;
}

struct PageServer {
  explicit PageServer(WebServerOptions options = {})
      : server(std::move(options), monitor, feed, library) {}
  bool start() {
    QString error;
    const bool started = server.start(&error);
    EXPECT_TRUE(started) << error.toStdString();
    return started;
  }
  quint16 port() const { return server.port(); }

  PictureFeed feed;
  FakeMonitor monitor;
  EchoLibrary library;
  WebServer server;
};

inline WebServerOptions withPassword() {
  WebServerOptions options;
  options.passwordHash = testPasswordHash();
  return options;
}

// A logged-in session: its cookie header line and its CSRF token.
struct Login {
  QByteArray cookie;  // "Cookie: movarix_session_PORT=..."
  QByteArray csrf;
};

inline Login logIn(quint16 port) {
  Login login;
  const auto answer = exchange(
      port,
      requestBytes("POST", "/api/login", port, {"Content-Type: application/x-www-form-urlencoded"},
                   QByteArray("password=") + QByteArray(kTestPassword).replace(' ', '+')));
  if (!answer || answer->status != 200) {
    ADD_FAILURE() << "login failed: " << (answer ? answer->status : 0);
    return login;
  }
  const QByteArray setCookie = answer->header("Set-Cookie");
  login.cookie = "Cookie: " + setCookie.left(setCookie.indexOf(';'));
  const auto session = exchange(port, requestBytes("GET", "/api/session", port, {login.cookie}));
  if (session && session->status == 200) {
    const qsizetype at = session->body.indexOf("\"csrf\":\"") + 8;
    login.csrf = session->body.mid(at, 64);
  }
  return login;
}

}  // namespace movarix::test
