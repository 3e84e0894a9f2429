// The hostile rows against the real server on 127.0.0.1: oversized headers and bodies, a
// request trickled in (slowloris), paths outside the page, one connection too many and a flood
// of wrong passwords.
#include "web/server_fixture.h"

namespace movarix::test {
namespace {

TEST(ServerLimits, HeaderAndBodyPastTheirLimitsAreRefused) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  struct Case {
    const char* what;
    QByteArray bytes;
    int status;
  };
  const Case cases[] = {
      {"a 7 KiB header", requestBytes("GET", "/", port, {"X-Pad: " + QByteArray(7 * 1024, 'a')}),
       303},
      {"a 9 KiB header", requestBytes("GET", "/", port, {"X-Pad: " + QByteArray(9 * 1024, 'a')}),
       431},
      {"a 9 KiB header in 300 small fields",
       requestBytes("GET", "/", port, QList<QByteArray>(300, "X-Pad: " + QByteArray(24, 'b'))),
       431},
      {"a 17 KiB body",
       requestBytes("POST", "/api/login", port, {"Content-Type: application/x-www-form-urlencoded"},
                    "password=" + QByteArray(17 * 1024, 'c')),
       413},
      {"a 17 KiB body announced only",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17408\r\n\r\npassword=",
       413},
      // RFC 9112 section 6.3: any Transfer-Encoding is refused, so that no request hides in a
      // body a proxy in front would frame otherwise.
      {"a chunked 17 KiB body",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n4400\r\n" +
           QByteArray(0x4400, 'd') + "\r\n0\r\n\r\n",
       400},
      {"Transfer-Encoding: gzip",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n"
       "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       400},
      {"Transfer-Encoding: chunked, gzip",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"Transfer-Encoding: identity",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"two lengths",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
       "Content-Length: 4\r\n\r\nabcd",
       400},
      {"a bare LF in a header's name", "GET / HTTP/1.1\r\nHo\nst: 127.0.0.1\r\n\r\n", 400},
      // RFC 9112 section 5.2: a folded line may be unfolded into one value, as it is here.
      {"a folded header line",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-A: b\r\n c\r\n\r\n",
       303},
      {"no Host", "GET /login HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /login HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two Origins",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(port) +
           "\r\nOrigin: http://elsewhere.example\r\nContent-Length: 0\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    HttpClient client(port);
    client.send(c.bytes);
    const auto answer = client.read();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    if (c.status >= 400) {
      EXPECT_EQ(answer->header("Connection"), "close") << c.what;
      EXPECT_TRUE(client.waitClosed()) << c.what;
    }
  }
}

TEST(ServerLimits, ARequestTrickledInIsClosedAtItsDeadline) {
  WebServerOptions options = withPassword();
  options.requestDeadlineMs = 1000;
  PageServer page(options);
  ASSERT_TRUE(page.start());
  HttpClient client(page.port());
  client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  // A byte every 100 ms: each one would restart an idle timeout, never the whole request's.
  int trickled = 0;
  QElapsedTimer clock;
  clock.start();
  while (client.socket().state() == QAbstractSocket::ConnectedState &&
         clock.elapsed() < kCeilingMs) {
    client.socket().write("a");
    client.socket().flush();
    ++trickled;
    client.socket().waitForReadyRead(100);
  }
  EXPECT_TRUE(client.waitClosed());
  EXPECT_GT(trickled, 3);
  EXPECT_TRUE(client.socket().readAll().isEmpty());
  // The server goes on answering others.
  const auto answer = exchange(page.port(), requestBytes("GET", "/api/status", page.port()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
}

TEST(ServerLimits, PathsOutsideThePageAreNotFound) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const Login login = logIn(port);
  const char* const targets[] = {
      "/../etc/passwd",       "/..",
      "/%2e%2e/etc/passwd",   "/style.css/../index.html",
      "/..%2Fsrc%2Fweb",      "/%2Fetc%2Fpasswd",
      "//style.css",          "/\\style.css",
      "/style.css%00",        "/STYLE.CSS",
      "/index.html",          "/page.qrc",
      "/web/index.html",      "/:/web/index.html",
      "/api/picture/1/../2",  "/api/picture/..%2F1",
      "/api/picture/+1",      "/api/picture/-1",
      "/api/picture/1%30",    "/api/picture/99999999999999999999",
      "/api//days",           "/api/days/",
      "http://127.0.0.1/etc", "*",
  };
  for (const char* target : targets) {
    const auto answer = exchange(port, requestBytes("GET", target, port, {login.cookie}));
    ASSERT_TRUE(answer) << target;
    // "http://..." and "*" are not paths at all; every other one is a path the page lacks.
    if (QByteArray(target).startsWith('/'))
      EXPECT_EQ(answer->status, 404) << target;
    else
      EXPECT_TRUE(answer->status == 404 || answer->status == 400) << target;
  }
}

TEST(ServerLimits, TheThirtyThirdConnectionHears503) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const Login login = logIn(port);
  // 32 viewers of the owner's session (one address holds any number of those): their requests
  // are whole, so no deadline closes them.
  std::vector<std::unique_ptr<HttpClient>> viewers;
  for (int i = 0; i < 32; ++i) {
    viewers.push_back(std::make_unique<HttpClient>(port));
    viewers.back()->send(requestBytes("GET", "/stream.mjpg", port, {login.cookie}));
    const QByteArray head = viewers.back()->readUntil("\r\n\r\n");
    ASSERT_TRUE(head.startsWith("HTTP/1.1 200")) << i << head.toStdString();
  }
  HttpClient extra(port);
  extra.send(requestBytes("GET", "/api/status", port, {login.cookie}));
  const auto answer = extra.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_TRUE(extra.waitClosed());
  // One viewer leaving makes room again: the server sees it go though no picture came.
  viewers.pop_back();
  EXPECT_TRUE(waitFor([&] { return page.server.streamViewers() == 31; }));
  const auto again = exchange(port, requestBytes("GET", "/api/status", port, {login.cookie}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(ServerLimits, OneAddressHoldingItsPlacesLeavesOthersAndTheOwnerServed) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const QString attacker = QStringLiteral("127.0.0.2");
  const Login owner = logIn(port);
  const QByteArray ask = requestBytes("GET", "/login.js", port);
  // The attacker's address fills its places with connections kept alive, asking again and
  // again; one more of its own is refused.
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<HttpClient>(port, false, attacker));
    held.back()->send(ask);
    const auto answer = held.back()->read();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 200) << i;
  }
  HttpClient seventh(port, false, attacker);
  seventh.send(ask);
  const auto refused = seventh.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(seventh.waitClosed());
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : held) {
      connection->send(ask);
      const auto answer = connection->read();
      ASSERT_TRUE(answer) << round;
      EXPECT_EQ(answer->status, 200) << round;
    }
    // Another address is served, and so is the owner's session from the attacker's own address.
    const auto other = exchange(port, ask, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(other) << round;
    EXPECT_EQ(other->status, 200) << round;
    const auto mine =
        exchange(port, requestBytes("GET", "/api/status", port, {owner.cookie}), attacker);
    ASSERT_TRUE(mine) << round;
    EXPECT_EQ(mine->status, 200) << round;
  }
}

TEST(ServerLimits, WrongPasswordsAreThrottledAfterFive) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const QByteArray wrong =
      requestBytes("POST", "/api/login", port, {"Content-Type: application/x-www-form-urlencoded"},
                   "password=guess");
  HttpClient client(port);
  for (int i = 0; i < 5; ++i) {
    client.send(wrong);
    const auto answer = client.read();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 401) << i;
  }
  client.send(wrong);
  const auto sixth = client.read();
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 429);
  const int retry = sixth->header("Retry-After").toInt();
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 30);
  // Even the right password waits now.
  const auto right =
      exchange(port, requestBytes("POST", "/api/login", port,
                                  {"Content-Type: application/x-www-form-urlencoded"},
                                  "password=correct+horse"));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 429);
  // Ten thousand more, a hundred at a time on a connection (the most one is kept alive for):
  // each refused at once.
  int refused = 0;
  for (int batch = 0; batch < 100; ++batch) {
    HttpClient batchClient(port);
    QByteArray bytes;
    for (int i = 0; i < 100; ++i) bytes += wrong;
    batchClient.send(bytes);
    for (int i = 0; i < 100; ++i) {
      const auto answer = batchClient.read();
      ASSERT_TRUE(answer) << batch << " " << i;
      refused += answer->status == 429;
    }
  }
  EXPECT_EQ(refused, 10000);
}

}  // namespace
}  // namespace movarix::test
