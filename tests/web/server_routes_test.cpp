// The page's routes through the real server on 127.0.0.1: each route logged in and out, with
// each method, with and without the CSRF token, with no Origin, the page's own and another
// site's; the server open on loopback without a password; and the stored hashes it refuses.
#include <sodium.h>

#include <QFile>

#include "web/server_fixture.h"

namespace movarix::test {
namespace {

// None sends no X-CSRF-Token header, Right sends the token that logIn() returned, and Wrong sends
// a made-up value of 64 'a' characters.
enum class Csrf { None, Right, Wrong };
enum class Origin { None, Same, Foreign };

// A Row is one request case: loggedIn adds the session cookie to the request, and status is the
// answer code the request must get.
struct Row {
  const char* method;
  const char* target;
  bool loggedIn;
  Csrf csrf;
  Origin origin;
  // The loop can turn this status into 404 when the row names a file that the page's resources
  // lack.
  int status;
  // For a page file: the status is 200 when the page's resources hold it, else 404.
  const char* file = nullptr;
  // What the library (or the monitor) must have answered with: a part of the body.
  const char* body = nullptr;
};

// The rows all run in order against one logged-in session. Their body fragments are what the fakes
// echo back, for example "span 3 9". Among the refused spans, from=9&to=3 has from above to, 0x10
// is not written in decimal, and 9999999999999999999 is larger than 2^63−1 = 9223372036854775807.
// The record rows all send on=1 (see the loop), so the order of the rows does not change the
// recording state they see.
const Row kRows[] = {
    // The page's files.
    {"GET", "/", false, Csrf::None, Origin::None, 303},
    {"GET", "/", true, Csrf::None, Origin::None, 200, "index.html"},
    {"GET", "/alarms", false, Csrf::None, Origin::None, 303},
    {"GET", "/alarms", true, Csrf::None, Origin::None, 200, "alarms.html"},
    {"GET", "/login", false, Csrf::None, Origin::None, 200, "login.html"},
    {"GET", "/style.css", false, Csrf::None, Origin::None, 200, "style.css"},
    {"GET", "/app.js", false, Csrf::None, Origin::None, 200, "app.js"},
    {"GET", "/alarms.js", false, Csrf::None, Origin::None, 200, "alarms.js"},
    {"GET", "/login.js", false, Csrf::None, Origin::None, 200, "login.js"},
    {"POST", "/", true, Csrf::Right, Origin::Same, 405},
    {"PUT", "/style.css", false, Csrf::None, Origin::None, 405},
    {"DELETE", "/api/session", true, Csrf::Right, Origin::None, 405},
    // Reading routes.
    {"GET", "/api/session", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/session", true, Csrf::None, Origin::None, 200, nullptr, "\"password\":true"},
    {"GET", "/api/status", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/status", true, Csrf::None, Origin::Foreign, 200, nullptr,
     "\"state\":\"recording\""},
    {"POST", "/api/status", true, Csrf::Right, Origin::Same, 405},
    {"GET", "/picture.jpg", false, Csrf::None, Origin::None, 401},
    // Nobody watches the stream and no new picture comes: never the old one as now.
    {"GET", "/picture.jpg", true, Csrf::None, Origin::None, 503},
    {"GET", "/stream.mjpg", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/events", false, Csrf::None, Origin::None, 401},
    {"POST", "/api/events", true, Csrf::Right, Origin::None, 405},
    {"GET", "/api/days", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/days", true, Csrf::None, Origin::None, 200, nullptr, "\"call\":\"days\""},
    {"GET", "/api/alarms?day=2026-12-14", true, Csrf::None, Origin::None, 200, nullptr,
     "alarms 2026-12-14"},
    {"GET", "/api/alarms?day=2026-12-14", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/alarms?day=2026-13-40", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/alarms?day=14.12.2026", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/alarms?day=2026-12-14&day=2026-12-15", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/alarms", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?day=2026-12-14", true, Csrf::None, Origin::None, 200, nullptr,
     "episodes 2026-12-14 0"},
    {"GET", "/api/episodes?day=2026-12-14&before=812", true, Csrf::None, Origin::None, 200, nullptr,
     "episodes 2026-12-14 812"},
    {"GET", "/api/episodes?day=2026-12-14", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/episodes", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?day=2026-02-30", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?day=2026-12-14&before=0", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?day=2026-12-14&before=", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?day=2026-12-14&before=-5", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/episodes?before=3&day=2026-12-14&before=4", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/span?from=3&to=9", true, Csrf::None, Origin::None, 200, nullptr, "span 3 9"},
    {"GET", "/api/span?from=9&to=3", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/span?from=-1&to=3", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/span?from=0x10&to=30", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/span?from=1&to=9999999999999999999", true, Csrf::None, Origin::None, 400},
    {"GET", "/api/picture/1234", true, Csrf::None, Origin::None, 200, nullptr, "picture 1234"},
    {"GET", "/api/picture/1234", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/thumb/77", true, Csrf::None, Origin::None, 200, nullptr, "thumbnail 77"},
    {"GET", "/api/thumb/", true, Csrf::None, Origin::None, 404},
    {"GET", "/api/thumb/7x", true, Csrf::None, Origin::None, 404},
    // The record button: a POST with the token, from the page itself or no Origin.
    {"POST", "/api/record", true, Csrf::Right, Origin::None, 200, nullptr,
     "{\"message\":\"recording to rows.db\",\"recording\":true}"},
    {"POST", "/api/record", true, Csrf::Right, Origin::Same, 200},
    {"POST", "/api/record", true, Csrf::Right, Origin::Foreign, 403},
    {"POST", "/api/record", true, Csrf::None, Origin::Same, 403},
    {"POST", "/api/record", true, Csrf::None, Origin::None, 403},
    {"POST", "/api/record", true, Csrf::Wrong, Origin::Same, 403},
    {"POST", "/api/record", false, Csrf::Right, Origin::Same, 401},
    {"POST", "/api/record", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/record", true, Csrf::Right, Origin::None, 405},
    // Logging in and out (the login itself is in logIn() and the throttle's test).
    {"POST", "/api/login", false, Csrf::None, Origin::Foreign, 403},
    {"GET", "/api/login", false, Csrf::None, Origin::None, 405},
    {"POST", "/api/logout", true, Csrf::None, Origin::Same, 403},
    {"POST", "/api/logout", true, Csrf::Wrong, Origin::None, 403},
    {"POST", "/api/logout", true, Csrf::Right, Origin::Foreign, 403},
    {"POST", "/api/logout", false, Csrf::None, Origin::None, 401},
    {"GET", "/api/logout", true, Csrf::Right, Origin::None, 405},
};

// Any target outside /api/ is treated as a page file, except the two picture routes. For example,
// "/style.css" gives true, while "/api/session" and "/picture.jpg" give false. The result only
// exempts these targets from the no-store check.
bool isPageFile(const char* target) {
  const QByteArray t(target);
  return !t.startsWith("/api/") && t != "/picture.jpg" && t != "/stream.mjpg";
}

// Each answer must carry the same five headers with exact values, whatever its status (200, 303,
// 401, 403 or 405). The string in what labels each failure with its row.
void expectSecurityHeaders(const HttpAnswer& answer, const std::string& what) {
  // The policy is compared as one whole string, so a reordered directive or an extra space fails
  // the check.
  EXPECT_EQ(answer.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
            "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'")
      << what;
  EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(answer.header("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(answer.header("Cross-Origin-Resource-Policy"), "same-origin") << what;
}

// A single password-protected server answers every row. Because the monitor's state is Recording,
// /api/status must contain "state":"recording".
TEST(ServerRoutes, EachRouteLoggedInAndOutWithEachMethodTokenAndOrigin) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  MonitorStatus status;
  status.state = MonitorStatus::State::Recording;
  page.monitor.setStatus(status);
  // This picture is published before any request, so it is the old picture. The logged-in
  // /picture.jpg row must not be given it as new and expects 503.
  page.feed.publish("first picture", 1);
  const quint16 port = page.port();
  // The cookie header and the CSRF token are shared by every row that has loggedIn set.
  const Login login = logIn(port);
  // If the token were empty, every Csrf::Right row would send an empty X-CSRF-Token header.
  ASSERT_FALSE(login.csrf.isEmpty());
  // Logging out is the last row run for the session, since it ends it.
  std::vector<const Row*> rows;
  for (const Row& row : kRows) rows.push_back(&row);
  // stable_partition keeps the order within each group. It moves rows that fail the predicate,
  // meaning logouts expected to succeed, after all other rows, so the cookie stays valid for every
  // row before them.
  std::stable_partition(rows.begin(), rows.end(), [](const Row* row) {
    return !(QByteArray(row->target) == "/api/logout" && row->status == 200);
  });

  for (const Row* row : rows) {
    // The label is built from the enum values. For example, a record row with Csrf::Right (1) and
    // Origin::Foreign (2) gives "POST /api/record in csrf 1 origin 2".
    const std::string what =
        std::string(row->method) + " " + row->target + (row->loggedIn ? " in" : " out") + " csrf " +
        std::to_string(int(row->csrf)) + " origin " + std::to_string(int(row->origin));
    QList<QByteArray> headers;
    if (row->loggedIn) headers << login.cookie;
    if (row->csrf == Csrf::Right) headers << "X-CSRF-Token: " + login.csrf;
    if (row->csrf == Csrf::Wrong) headers << "X-CSRF-Token: " + QByteArray(64, 'a');
    if (row->origin == Origin::Same)
      headers << "Origin: http://127.0.0.1:" + QByteArray::number(port);
    if (row->origin == Origin::Foreign) headers << "Origin: http://elsewhere.example";
    // Recording is asked for on (its form's own rows are the router's test).
    QByteArray form;
    // Only the record route sends a body; every other row sends an empty one.
    if (QByteArray(row->target) == "/api/record") {
      headers << "Content-Type: application/x-www-form-urlencoded";
      form = "on=1";
    }
    const auto answer = exchange(port, requestBytes(row->method, row->target, port, headers, form));
    // ASSERT stops the whole test when no answer came back, because the rows after it would read
    // nothing.
    ASSERT_TRUE(answer) << what;
    int expected = row->status;
    // Page files are looked up in Qt's resource system under :/web/. For example, the
    // "alarms.html" row expects 404 when :/web/alarms.html is absent.
    if (row->file && !QFile::exists(QStringLiteral(":/web/") + QString::fromLatin1(row->file)))
      expected = 404;
    EXPECT_EQ(answer->status, expected) << what << "\n" << answer->body.toStdString();
    // The body fragment is checked only when 200 is expected, so a row that fell back to 404 skips
    // this check.
    if (row->body && expected == 200) {
      EXPECT_TRUE(answer->body.contains(row->body)) << what << "\n" << answer->body.toStdString();
    }
    // A logged-out request for a page must be redirected to the login page.
    if (answer->status == 303) {
      EXPECT_EQ(answer->header("Location"), "/login") << what;
    }
    // A 405 answer must name the allowed methods; only the presence of Allow is checked, not its
    // value.
    if (answer->status == 405) {
      EXPECT_TRUE(answer->has("Allow")) << what;
    }
    expectSecurityHeaders(*answer, what);
    // Every answer that is not a page file must carry no-store, including error answers. This
    // covers the API routes and the two picture routes.
    if (!isPageFile(row->target)) {
      EXPECT_EQ(answer->header("Cache-Control"), "no-store") << what;
    }
  }

  // Logging out ends the session: its cookie is refused afterwards, and cleared.
  const auto out =
      exchange(port, requestBytes("POST", "/api/logout", port,
                                  {login.cookie, "X-CSRF-Token: " + login.csrf,
                                   "Origin: http://127.0.0.1:" + QByteArray::number(port)}));
  // This logout sends the cookie, the right token and the page's own origin together, so it is
  // expected to succeed.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // Max-Age=0 in Set-Cookie tells the browser to drop the cookie at once.
  EXPECT_TRUE(out->header("Set-Cookie").contains("Max-Age=0"));
  const auto after = exchange(port, requestBytes("GET", "/api/status", port, {login.cookie}));
  ASSERT_TRUE(after);
  // A 401 for the same cookie shows that the server has forgotten the session, not only that the
  // browser dropped the cookie.
  EXPECT_EQ(after->status, 401);
}

// A wrong password gets 401 and sets no cookie, and a form without a password field gets 400. In
// the last request, %20 is the form encoding of a space, so the body carries "correct horse".
TEST(ServerRoutes, LoginSetsAStrictHttpOnlyCookieAndAWrongPasswordIsRefused) {
  PageServer page(withPassword());
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const QList<QByteArray> form = {"Content-Type: application/x-www-form-urlencoded",
                                  "Origin: http://127.0.0.1:" + QByteArray::number(port)};
  const auto wrong =
      exchange(port, requestBytes("POST", "/api/login", port, form, "password=nope"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has("Set-Cookie"));
  const auto noField = exchange(port, requestBytes("POST", "/api/login", port, form, "pass=x"));
  ASSERT_TRUE(noField);
  EXPECT_EQ(noField->status, 400);
  const auto right =
      exchange(port, requestBytes("POST", "/api/login", port, form, "password=correct%20horse"));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  const QByteArray cookie = right->header("Set-Cookie");
  // The pattern is anchored at both ends, so no other attribute may appear. The cookie name
  // carries the port (port 8080 gives movarix_session_8080), the value is 64 lowercase hex digits,
  // and Max-Age 43200 seconds is 12 hours.
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral("^movarix_session_%1=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; "
                         "Max-Age=43200$")
              .arg(port))
          .match(QString::fromLatin1(cookie))
          .hasMatch())
      << cookie.toStdString();
  EXPECT_EQ(right->body, "{\"ok\":true}");
  expectSecurityHeaders(*right, "login");
}

// Without a password, no login is needed: /login redirects to "/" and the session reports
// "password":false. The CSRF token and the Host check still apply.
TEST(ServerRoutes, OpenOnLoopbackWithoutPasswordAndOnlyForLoopbackNames) {
  PageServer page;
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  EXPECT_EQ(page.server.address(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
  EXPECT_FALSE(page.server.plainBeyondLoopback());
  const auto root = exchange(port, requestBytes("GET", "/api/status", port));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  const auto login = exchange(port, requestBytes("GET", "/login", port));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->header("Location"), "/");
  const auto session = exchange(port, requestBytes("GET", "/api/session", port));
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->body.contains("\"password\":false"));
  // The value 8 is the length of "csrf":", so mid() starts just after the opening quote and takes
  // a 64-character token.
  const QByteArray csrf = session->body.mid(session->body.indexOf("\"csrf\":\"") + 8, 64);
  const QByteArray form = "Content-Type: application/x-www-form-urlencoded";
  const auto record = exchange(
      port, requestBytes("POST", "/api/record", port, {"X-CSRF-Token: " + csrf, form}, "on=0"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, 200);
  EXPECT_TRUE(record->body.contains("\"recording\":false")) << record->body.toStdString();
  const auto noToken = exchange(port, requestBytes("POST", "/api/record", port, {form}, "on=1"));
  ASSERT_TRUE(noToken);
  // The token is still required when the server has no password.
  EXPECT_EQ(noToken->status, 403);
  // A name pointed at this machine from elsewhere does not reach the open page.
  const auto rebound = exchange(port, "GET /api/status HTTP/1.1\r\nHost: attacker.example:" +
                                          QByteArray::number(port) + "\r\n\r\n");
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  const auto named = exchange(
      port, "GET /api/status HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);
}

TEST(ServerRoutes, WithAPasswordOnlyTheServersOwnNamesAreAnswered) {
  WebServerOptions options = withPassword();
  options.hostNames = {QStringLiteral("monitor.home.arpa")};
  PageServer page(options);
  ASSERT_TRUE(page.start());
  const quint16 port = page.port();
  const QByteArray p = QByteArray::number(port);
  // This local Row hides the file's Row within this test.
  struct Row {
    QByteArray host;
    int status;
  };
  const Row rows[] = {
      {"127.0.0.1:" + p, 200},         {"localhost:" + p, 200},
      {"monitor.home.arpa:" + p, 200}, {"MONITOR.home.arpa:" + p, 200},
      {"rebind.example:" + p, 403},    {"127.0.0.1:" + QByteArray::number(port + 1), 403},
      {"127.0.0.2:" + p, 403},
  };
  for (const Row& row : rows) {
    const auto answer = exchange(port, "GET /login HTTP/1.1\r\nHost: " + row.host + "\r\n\r\n");
    ASSERT_TRUE(answer) << row.host.toStdString();
    EXPECT_EQ(answer->status, row.status) << row.host.toStdString();
  }
}

// hash has the signature of libsodium's *_str functions: output text, password, password length,
// operation limit and memory limit. On failure, such as limits below the library's minimum, an
// empty QByteArray comes back, and the server must refuse that as well. On success the text ends
// in a nul, where QByteArray(text) stops.
QByteArray sodiumHash(int (*hash)(char*, const char*, unsigned long long, unsigned long long,
                                  size_t),
                      unsigned long long ops, size_t mem) {
  char text[crypto_pwhash_STRBYTES];
  // sizeof minus one gives the password's length only if kTestPassword is a character array; a
  // pointer would give the pointer's size.
  if (hash(text, kTestPassword, sizeof kTestPassword - 1, ops, mem) != 0) return {};
  return QByteArray(text);
}

// Each row builds its own server from fresh fakes, so no state crosses from one row to the next.
// Argon2id with 8 MiB, or with a single pass, is refused. Two passes with 19 MiB (19922944 bytes)
// is accepted. The interactive memory limit, above 19 MiB, is refused as too much for each
// attempt. Argon2i is refused whatever its cost.
TEST(ServerRoutes, StartRefusesAWeakOrForeignPasswordHashAndNoPasswordBeyondLoopback) {
  // sodium_init returns 0 on first success, 1 when the library was already initialised, and -1 on
  // failure, so only a negative value fails.
  ASSERT_EQ(sodium_init() < 0, false);
  struct HashRow {
    const char* what;
    QByteArray hash;
    QHostAddress address;
    bool starts;
  };
  const HashRow rows[] = {
      {"our own hash", testPasswordHash(), QHostAddress::LocalHost, true},
      {"plain text", kTestPassword, QHostAddress::LocalHost, false},
      {"bcrypt", "$2b$12$KIXQJx7yJ3sYp1X2bXz0UeW1dZJ1X8m2z5mQ9s8cY8r1e0b4W6a9m",
       QHostAddress::LocalHost, false},
      {"argon2id, little memory",
       sodiumHash(crypto_pwhash_argon2id_str, crypto_pwhash_argon2id_OPSLIMIT_MIN, 8 * 1024 * 1024),
       QHostAddress::LocalHost, false},
      {"argon2id, one pass", sodiumHash(crypto_pwhash_argon2id_str, 1, 19 * 1024 * 1024),
       QHostAddress::LocalHost, false},
      {"argon2id, the least that is accepted",
       sodiumHash(crypto_pwhash_argon2id_str, 2, 19 * 1024 * 1024), QHostAddress::LocalHost, true},
      {"argon2id, too much memory for each attempt",
       sodiumHash(crypto_pwhash_argon2id_str, 2, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE),
       QHostAddress::LocalHost, false},
      {"argon2i",
       sodiumHash(crypto_pwhash_argon2i_str, 4, crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE),
       QHostAddress::LocalHost, false},
      {"our hash, damaged", testPasswordHash().left(testPasswordHash().size() - 3),
       QHostAddress::LocalHost, false},
      {"no password beyond loopback", {}, QHostAddress::AnyIPv4, false},
  };
  for (const HashRow& row : rows) {
    WebServerOptions options;
    options.passwordHash = row.hash;
    options.address = row.address;
    PictureFeed feed;
    FakeMonitor monitor;
    EchoLibrary library;
    WebServer server(options, monitor, feed, library);
    QString error;
    EXPECT_EQ(server.start(&error), row.starts) << row.what;
    // The error text must be set exactly when start() fails.
    EXPECT_EQ(error.isEmpty(), row.starts) << row.what;
  }
  EXPECT_TRUE(verifyPassword(testPasswordHash(), kTestPassword));
  EXPECT_FALSE(verifyPassword(testPasswordHash(), "correct horsf"));
  // m=19456 KiB is 19 × 1024, the 19 MiB of the accepted row, and here the hash uses t=4 passes
  // and p=1 lane.
  EXPECT_TRUE(testPasswordHash().startsWith("$argon2id$v=19$m=19456,t=4,p=1$"));
}

}  // namespace
}  // namespace movarix::test
