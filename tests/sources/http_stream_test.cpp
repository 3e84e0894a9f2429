#include "sources/http_stream.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sources/http_digest.h"
#include "support/fakes.h"
#include "support/hanging_dialer.h"

namespace movarix {
namespace {

// A server on 127.0.0.1 that answers each path with fixed bytes, then closes the connection
// (or keeps it open with nothing more to say), and keeps the requests it was sent.
class ScriptedServer {
 public:
  ScriptedServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { answer(socket); });
      }
    });
  }
  QString url(const QString& path, const QString& user = {}) const {
    const QString login = user.isEmpty() ? QString() : user + QLatin1Char('@');
    return QStringLiteral("http://") + login +
           QStringLiteral("127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  void on(const QByteArray& path, QByteArray reply, bool keepOpen = false) {
    replies_[path] = {std::move(reply), keepOpen};
  }
  // Answers the path with what the function makes of the whole request, then closes.
  void on(const QByteArray& path, std::function<QByteArray(const QByteArray&)> answer) {
    answers_[path] = std::move(answer);
  }
  // Writes more to the connections kept open.
  void sendMore(const QByteArray& bytes) {
    for (QTcpSocket* socket : open_) socket->write(bytes);
  }
  quint16 port() const { return server_.serverPort(); }
  // Ends the connections kept open.
  void dropConnections() {
    for (QTcpSocket* socket : open_) socket->abort();
  }
  QList<QByteArray> requests;
  QList<QByteArray> replies;  // what each request was answered with

 private:
  void answer(QTcpSocket* socket) {
    QByteArray& pending = pending_[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n")) return;
    requests.append(pending);
    const QByteArray path = pending.split(' ').value(1);
    if (const auto made = answers_.find(path); made != answers_.end()) {
      replies.append(made->second(pending));
      socket->write(replies.last());
      socket->disconnectFromHost();
      return;
    }
    const auto found = replies_.find(path);
    replies.append(found == replies_.end() ? QByteArray("HTTP/1.0 500 Unscripted\r\n\r\n")
                                           : found->second.first);
    socket->write(replies.last());
    if (found == replies_.end() || !found->second.second) {
      socket->disconnectFromHost();
    } else {
      open_.append(socket);
    }
  }
  QTcpServer server_;
  std::map<QByteArray, std::pair<QByteArray, bool>> replies_;
  std::map<QByteArray, std::function<QByteArray(const QByteArray&)>> answers_;
  std::map<QTcpSocket*, QByteArray> pending_;
  QList<QTcpSocket*> open_;  // children of the server, gone with it
};

// What the reader handed on, from its thread.
struct Seen {
  std::mutex lock;
  QByteArray contentType;
  QByteArray body;
  QString failure;
  bool ended = false;
  bool started = false;
  int calls = 0;

  HttpStream::Handlers handlers() {
    HttpStream::Handlers h;
    h.started = [this](const QByteArray& type) {
      std::lock_guard guard(lock);
      started = true;
      contentType = type;
      ++calls;
    };
    h.body = [this](const char* data, qsizetype size) {
      std::lock_guard guard(lock);
      body.append(data, size);
      ++calls;
    };
    h.failed = [this](const QString& reason) {
      std::lock_guard guard(lock);
      failure = reason;
      ++calls;
    };
    h.ended = [this] {
      std::lock_guard guard(lock);
      ended = true;
      ++calls;
    };
    return h;
  }
  bool finished() {
    std::lock_guard guard(lock);
    return ended || !failure.isEmpty();
  }
};

const QByteArray kMultipart =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n"
    "--frame\r\nContent-Type: image/jpeg\r\n\r\nJPEG BYTES\r\n";

TEST(HttpStream, RepliesAreFollowedToTheBodyOrToAFailure) {
  ScriptedServer server;
  server.on("/stream", kMultipart);
  server.on("/moved", "HTTP/1.1 302 Found\r\nLocation: /stream\r\n\r\n");
  server.on("/loop", "HTTP/1.1 307 Temporary Redirect\r\nLocation: /loop\r\n\r\n");
  server.on("/away", "HTTP/1.1 301 Moved\r\nLocation: https://example.com/\r\n\r\n");
  server.on("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  server.on("/garbage", "SSH-2.0-OpenSSH\r\n\r\n");
  server.on("/ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://user:PASS@camera.example/x\r\n\r\n");
  server.on("/odd", "HTTP/1.1 500 \x1b[2J\x07gone\r\n\r\n");
  struct Case {
    const char* path;
    QByteArray body;      // expected when the stream ends
    const char* failure;  // expected start of the reason otherwise
  };
  const QByteArray body = kMultipart.mid(kMultipart.indexOf("\r\n\r\n") + 4);
  for (const Case& c :
       {Case{"/stream", body, nullptr}, Case{"/moved", body, nullptr},
        Case{"/loop", {}, "too many redirects"}, Case{"/away", {}, "redirected to https"},
        Case{"/missing", {}, "HTTP 404 Not Found"}, Case{"/garbage", {}, "the reply is not HTTP"},
        Case{"/ftp", {}, "redirected to ftp://user:***@camera.example/x"},
        Case{"/odd", {}, "HTTP 500 \\x1b[2J\\x07gone"}}) {
    SCOPED_TRACE(c.path);
    Seen seen;
    HttpStream stream(QUrl(server.url(QString::fromLatin1(c.path))), seen.handlers());
    stream.start();
    ASSERT_TRUE(test::waitFor([&] { return seen.finished(); }, 10000));
    stream.stop();
    if (c.failure) {
      EXPECT_TRUE(seen.failure.startsWith(QString::fromLatin1(c.failure)))
          << seen.failure.toStdString();
      EXPECT_FALSE(seen.started);
    } else {
      EXPECT_TRUE(seen.failure.isEmpty()) << seen.failure.toStdString();
      EXPECT_TRUE(seen.ended);
      EXPECT_TRUE(seen.contentType.startsWith("multipart/x-mixed-replace"));
      EXPECT_EQ(seen.body, c.body);
    }
  }
  // One request per hop, as HTTP/1.0 (so that no body comes chunked).
  ASSERT_FALSE(server.requests.isEmpty());
  EXPECT_TRUE(server.requests.first().startsWith("GET /stream HTTP/1.0\r\n"));
  EXPECT_EQ(server.requests.count() - 8, HttpStream::kMaxRedirects + 1);  // + the loop's hops
}

// A field of a request's or reply's header ("" when it has none); the first of several.
QByteArray headerOf(const QByteArray& message, const QByteArray& name) {
  for (const QByteArray& line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
    if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
  }
  return {};
}

// A parameter of a digest answer: name=value or name="value".
QByteArray digestField(const QByteArray& request, const QByteArray& name) {
  QByteArray value = headerOf(request, "Authorization");
  const qsizetype at = value.indexOf(' ' + name + '=');
  if (at < 0) return {};
  value = value.mid(at + name.size() + 2);
  const bool isQuoted = value.startsWith('"');
  if (isQuoted) value = value.mid(1);
  const qsizetype end = value.indexOf(isQuoted ? '"' : ',');
  return end < 0 ? value : value.left(end);
}

// What the server sees of the user's credentials, for one set-up of the camera's server per
// row: nothing is sent before a challenge; the password, readable or as base64(user:password),
// only in answer to a Basic challenge from the host the user named; Digest when it is offered,
// with the strongest algorithm among all the challenges; nothing at all to another host.
TEST(HttpStream, CredentialsAnswerOnlyAChallengeFromTheNamedHost) {
  ScriptedServer server;
  const QByteArray port = QByteArray::number(server.port());
  const QByteArray named = "camera.test:" + port;  // the host the user named
  const QByteArray password = "s3cret";
  const QByteArray basic = "Basic " + QByteArray("cam:" + password).toBase64();
  const QByteArray basicChallenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
  // The cameras' own checks, written from RFC 7617 and RFC 7616.
  server.on("/open", kMultipart);
  server.on("/basic", [&](const QByteArray& request) {
    return headerOf(request, "Authorization") == basic ? kMultipart : basicChallenge;
  });
  // A camera that takes a digest answer of the algorithm given, to the nonce it gave with it.
  const auto digestCamera = [&](QByteArray challenge, QByteArray algorithm, QByteArray nonce) {
    return [=](const QByteArray& request) {
      const auto h = [&](const QByteArray& text) {
        return QCryptographicHash::hash(text, algorithm == "SHA-256" ? QCryptographicHash::Sha256
                                                                     : QCryptographicHash::Md5)
            .toHex();
      };
      const QByteArray expected =
          h(h("cam:cam:" + password) + ':' + nonce + ':' + digestField(request, "nc") + ':' +
            digestField(request, "cnonce") + ":auth:" + h("GET:" + digestField(request, "uri")));
      const bool good = digestField(request, "algorithm") == algorithm &&
                        digestField(request, "nonce") == nonce &&
                        digestField(request, "response") == expected;
      return good ? kMultipart : challenge;
    };
  };
  server.on("/md5", digestCamera("HTTP/1.1 401 Unauthorized\r\n"
                                 "WWW-Authenticate: Basic realm=\"cam\"\r\n"
                                 "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                                 "nonce=\"n-md5\"\r\n\r\n",
                                 "MD5", "n-md5"));
  // SHA-256 first and MD5 last, one of them in a value with Basic (RFC 9110 section 11.6.1).
  server.on("/sha", digestCamera("HTTP/1.1 401 Unauthorized\r\n"
                                 "WWW-Authenticate: Basic realm=\"cam\", Digest realm=\"cam\", "
                                 "qop=\"auth\", algorithm=SHA-256, nonce=\"n-sha\"\r\n"
                                 "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", "
                                 "algorithm=MD5, nonce=\"n-md5\"\r\n\r\n",
                                 "SHA-256", "n-sha"));
  const auto redirect = [](const QByteArray& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n";
  };
  server.on("/relative", redirect("/basic"));
  server.on("/absolute", redirect("http://" + named + "/basic"));
  server.on("/elsewhere", redirect("http://other.test:" + port + "/basic"));
  server.on("/elsewhere-digest", redirect("http://other.test:" + port + "/md5"));
  server.on("/scheme-relative", redirect("//other.test:" + port + "/basic"));

  const struct {
    const char* what;
    const char* path;
    // What the last request's Authorization begins with ("": none is ever sent); the digest
    // cameras take only the algorithm named in their row, so that they play only when that
    // algorithm was chosen.
    QByteArray answer;
    const char* failure;  // what the reason begins with; nullptr: the stream plays
    const char* login = "cam:s3cret";
  } rows[] = {
      {"no challenge", "/open", "", nullptr},
      {"Basic", "/basic", basic, nullptr},
      {"Digest MD5, Basic offered too", "/md5", "Digest username=\"cam\"", nullptr},
      {"Digest SHA-256 offered with MD5", "/sha", "Digest username=\"cam\"", nullptr},
      {"a relative redirect", "/relative", basic, nullptr},
      {"an absolute redirect to the same host", "/absolute", basic, nullptr},
      {"a redirect to another host", "/elsewhere", "", "HTTP 401 Unauthorized"},
      {"a redirect to another host that offers Digest", "/elsewhere-digest", "",
       "HTTP 401 Unauthorized"},
      {"a //host redirect", "/scheme-relative", "", "HTTP 401 Unauthorized"},
      {"CR LF in the user", "/basic", "", "the user or password holds a control character",
       "cam%0D%0AX-Injected:%201:s3cret"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.requests.clear();
    server.replies.clear();
    Seen seen;
    const auto dialer = std::make_shared<test::HangingDialer>();
    HttpStream stream(
        QUrl(QStringLiteral("http://%1@%2%3")
                 .arg(QLatin1String(row.login), QLatin1String(named), QLatin1String(row.path))),
        seen.handlers(), dialer, HttpStream::Deadlines());
    stream.start();
    ASSERT_TRUE(test::waitFor([&] { return seen.finished(); }, 10000));
    stream.stop();
    if (row.failure) {
      EXPECT_TRUE(seen.failure.startsWith(QLatin1String(row.failure)))
          << seen.failure.toStdString();
    } else {
      EXPECT_TRUE(seen.started) << seen.failure.toStdString();
    }
    ASSERT_EQ(server.replies.size(), server.requests.size());
    for (qsizetype i = 0; i < server.requests.size(); ++i) {
      const QByteArray& request = server.requests[i];
      SCOPED_TRACE(request.toStdString());
      EXPECT_FALSE(request.contains("X-Injected"));
      const QByteArray authorization = headerOf(request, "Authorization");
      if (authorization.isEmpty()) continue;
      // An answer follows a challenge from the named host, to the named host.
      ASSERT_GT(i, 0);
      const QByteArray& before = server.replies[i - 1];
      EXPECT_TRUE(before.startsWith("HTTP/1.1 401 "));
      EXPECT_EQ(headerOf(server.requests[i - 1], "Host"), named);
      EXPECT_EQ(headerOf(request, "Host"), named);
      // The password goes readable only to a Basic challenge that offers nothing else.
      const bool readable = request.contains(password) || request.contains(basic.mid(6));
      EXPECT_EQ(readable, !before.contains("Digest"));
    }
    const QByteArray last = headerOf(server.requests.last(), "Authorization");
    if (row.answer.isEmpty()) {
      for (const QByteArray& request : server.requests) EXPECT_FALSE(request.contains("Authoriz"));
    } else {
      EXPECT_TRUE(last.startsWith(row.answer)) << last.toStdString();
    }
  }
}

TEST(HttpStream, NothingListeningFailsAndAStopEndsAQuietStreamSoon) {
  // Nothing at the address, and no address for the name (through the system's resolver).
  for (const auto& [url, failure] :
       {std::pair{"http://127.0.0.1:9/stream", ""},
        std::pair{"http://no-such-host.invalid/stream", "no address for no-such-host.invalid"}}) {
    SCOPED_TRACE(url);
    Seen seen;
    HttpStream stream(QUrl(QString::fromLatin1(url)), seen.handlers());
    stream.start();
    ASSERT_TRUE(test::waitFor([&] { return seen.finished(); }, 30000));
    EXPECT_FALSE(seen.failure.isEmpty());
    EXPECT_TRUE(seen.failure.startsWith(QString::fromLatin1(failure)))
        << seen.failure.toStdString();
  }
  ScriptedServer server;
  server.on("/quiet", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", true);
  Seen seen;
  HttpStream stream(QUrl(server.url(QStringLiteral("/quiet"))), seen.handlers());
  stream.start();
  ASSERT_TRUE(test::waitFor(
      [&] {
        std::lock_guard guard(seen.lock);
        return seen.started;
      },
      10000));
  // A stop that waited for the silent server would take the whole read wait; one that does
  // not comes back well before it, however loaded the machine.
  QElapsedTimer timer;
  timer.start();
  stream.stop();
  EXPECT_LT(timer.elapsed(), HttpStream::kSilenceMs);
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.calls, 1);  // started only: no failure is told for a stop
}

// Wherever the reader waits, a stop ends the wait at once. The stages' own deadlines are an
// hour here, so that a stop that waited for one of them would not come back; the test waits
// for the reader to be held where the row says, then for stop() to return, with a deadline
// only. (bench/bench_http_stop.cpp measures how soon it returns.)
TEST(HttpStream, AStopEndsEveryWait) {
  ScriptedServer silent;
  silent.on("/silent", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", true);
  // The first byte of a header, then one more every 4 s.
  ScriptedServer trickling;
  trickling.on("/trickle", "H", true);
  QTimer trickle;
  QObject::connect(&trickle, &QTimer::timeout, [&] { trickling.sendMore("T"); });
  trickle.start(4000);
  using Hang = test::HangingDialer::Hang;
  const struct {
    const char* what;
    Hang hang;
    ScriptedServer* server;
    const char* path;
  } rows[] = {
      {"a lookup that never ends", Hang::lookup, &silent, "/silent"},
      {"a connection that never completes", Hang::connect, &silent, "/silent"},
      {"a header coming one byte every 4 s", Hang::nowhere, &trickling, "/trickle"},
      {"a body that says nothing", Hang::nowhere, &silent, "/silent"},
  };
  constexpr int kHour = 3600 * 1000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.server->requests.clear();
    Seen seen;
    const auto dialer = std::make_shared<test::HangingDialer>(row.hang);
    HttpStream stream(QUrl(QStringLiteral("http://camera.test:%1%2")
                               .arg(row.server->port())
                               .arg(QLatin1String(row.path))),
                      seen.handlers(), dialer, HttpStream::Deadlines{kHour, kHour, kHour, kHour});
    stream.start();
    ASSERT_TRUE(test::waitFor([&] {
      if (row.hang != Hang::nowhere) return dialer->waitHeld(0);
      if (row.server == &trickling) return !trickling.requests.isEmpty();  // "H" went with it
      std::lock_guard guard(seen.lock);
      return seen.started;
    }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      stream.stop();
      stopped = true;
    });
    EXPECT_TRUE(test::waitFor([&] { return stopped.load(); }, 10000));
    // A stop that never came back is let go, so that the test ends.
    dialer->release();
    row.server->dropConnections();
    stopper.join();
    std::lock_guard guard(seen.lock);
    EXPECT_TRUE(seen.failure.isEmpty()) << seen.failure.toStdString();  // a stop tells nothing
    EXPECT_FALSE(seen.ended);
    EXPECT_EQ(seen.started, row.server == &silent && row.hang == Hang::nowhere);
  }
}

// The reader sleeps until a picture of declared length is all in; a picture that stops
// halfway is still taken in as it came, long before the stream is called silent.
TEST(HttpStream, APictureThatStopsHalfwayIsTakenInAsItCame) {
  ScriptedServer server;
  const QByteArray head =
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n"
      "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n";
  server.on("/stalled", head, true);
  Seen seen;
  HttpStream stream(QUrl(server.url(QStringLiteral("/stalled"))), seen.handlers());
  stream.start();
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard guard(seen.lock);
    return seen.started;
  }));
  // The reader knows now how much of the picture is to come, and waits for all of it.
  const QByteArray half(40000, 'j');
  server.sendMore(half);
  const QByteArray body = head.mid(head.indexOf("\r\n\r\n") + 4) + half;
  ASSERT_TRUE(test::waitFor(
      [&] {
        std::lock_guard guard(seen.lock);
        return seen.body.size() == body.size() || !seen.failure.isEmpty();
      },
      10000));
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(seen.body, body);
  EXPECT_TRUE(seen.failure.isEmpty()) << seen.failure.toStdString();
}

// The worked examples of the digest standards (RFC 2617 section 3.5, RFC 7616 section 3.9.1).
TEST(HttpDigest, AnswersTheStandardsExamples) {
  const std::optional<DigestChallenge> rfc2617 = parseDigestChallenge(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(rfc2617);
  EXPECT_TRUE(rfc2617->qopAuth);
  const QByteArray answer =
      digestAuthorization(*rfc2617, QStringLiteral("Mufasa"), QStringLiteral("Circle Of Life"),
                          "GET", "/dir/index.html", "0a4f113b", 1);
  EXPECT_TRUE(answer.contains("response=\"6629fae49393a05397450978507c4ef1\"")) << answer.data();
  EXPECT_TRUE(answer.contains("nc=00000001")) << answer.data();
  EXPECT_TRUE(answer.contains("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")) << answer.data();

  for (const auto& [algorithm, response] :
       {std::pair<QByteArray, QByteArray>{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    const std::optional<DigestChallenge> rfc7616 = parseDigestChallenge(
        "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" + algorithm +
        ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    ASSERT_TRUE(rfc7616) << algorithm.data();
    const QByteArray a = digestAuthorization(
        *rfc7616, QStringLiteral("Mufasa"), QStringLiteral("Circle of Life"), "GET",
        "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1);
    EXPECT_TRUE(a.contains("response=\"" + response + "\"")) << a.data();
  }

  for (const char* refused : {"Basic realm=\"cam\"", "Digest realm=\"cam\"",
                              "Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-512-256", ""}) {
    EXPECT_FALSE(parseDigestChallenge(refused)) << refused;
  }
}

// A camera that asks for digest authentication is asked again with the answer; a wrong
// password ends in the camera's own refusal.
TEST(HttpStream, AnswersADigestChallenge) {
  ScriptedServer server;
  const QByteArray challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
      "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"abc123\", opaque=\"xyz\"\r\n"
      "Content-Length: 0\r\n\r\n";
  // The camera's own check, written from the standard: MD5 of user:realm:password, of
  // method:uri, and of the two with the nonce, count, client nonce and qop.
  const auto md5 = [](const QByteArray& t) {
    return QCryptographicHash::hash(t, QCryptographicHash::Md5).toHex();
  };
  const auto field = [](const QByteArray& request, const QByteArray& name) {
    const qsizetype at = request.indexOf(name + "=");
    if (at < 0) return QByteArray();
    QByteArray value = request.mid(at + name.size() + 1);
    value = value.left(value.indexOf("\r\n"));  // the header line ends there
    const bool isQuoted = value.startsWith('"');
    if (isQuoted) value = value.mid(1);
    const qsizetype end = value.indexOf(isQuoted ? '"' : ',');
    return end < 0 ? value : value.left(end);
  };
  server.on("/video", [&](const QByteArray& request) {
    if (!request.contains("Authorization: Digest ")) return challenge;
    const QByteArray ha1 = md5("cam:cam:pass word");
    const QByteArray ha2 = md5("GET:/video");
    const QByteArray expected = md5(ha1 + ":abc123:" + field(request, "nc") + ':' +
                                    field(request, "cnonce") + ":auth:" + ha2);
    const bool good = field(request, "response") == expected &&
                      field(request, "username") == "cam" && field(request, "opaque") == "xyz";
    return good ? kMultipart : challenge;
  });
  for (const auto& [password, failure] : {std::pair<QString, QString>{"pass%20word", {}},
                                          {"wrong", QStringLiteral("HTTP 401 Unauthorized")}}) {
    SCOPED_TRACE(password.toStdString());
    server.requests.clear();
    Seen seen;
    HttpStream stream(QUrl(server.url("/video", QStringLiteral("cam:") + password)),
                      seen.handlers());
    stream.start();
    ASSERT_TRUE(test::waitFor([&] { return seen.finished(); }, 10000));
    stream.stop();
    EXPECT_EQ(seen.failure, failure);
    EXPECT_EQ(seen.started, failure.isEmpty());
    // The password itself never crossed the network, nor as basic authentication once the
    // camera had asked for digest.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_FALSE(server.requests[1].contains("Basic"));
    EXPECT_FALSE(server.requests[1].contains(password.toUtf8()));
  }
}

}  // namespace
}  // namespace movarix
