// The page's routing and authentication without a socket, on a clock the test moves: the login
// throttle's 30 s, a session's idle and whole lifetimes, the refusal log's minute, the page's
// fixed set of files, and raw request bytes through the server's own parser.
#include <gtest/gtest.h>

#include "web/web_http.h"
#include "web/web_router.h"

namespace movarix::test {
namespace {

// The tests give WebRouter a millisecond clock they move by hand, then feed it requests built by
// RouterWorld and read its RouteOutcome. An outcome is either a finished WebReply or a request for
// work: CheckPassword for a login, PressRecord for recording. Logins take two steps. route()
// settles the throttle, Host and Origin, and only then asks for a password check. The test picks
// that check's result and hands it to finishLogin(). answerOf() turns each outcome into a status,
// so the expectations read as numbers. RefusalLog and parseRequestBytes are driven directly, with
// no router.
constexpr std::int64_t kSecond = 1000;
// The router is built with this port, so Host and Origin values must carry 8080 and a plain-HTTP
// session cookie is named movarix_session_8080.
constexpr quint16 kPort = 8080;

struct RouterWorld {
  // Milliseconds on the router's clock. The lambda below captures this, so a copied or moved
  // RouterWorld would leave its router reading the original's now; each test keeps its world in
  // place.
  std::int64_t now = 5'000'000;
  WebRouter router{"$argon2id$stand-in", kPort, [this] { return now; }};

  // A login with a Host the router accepts and a form body. The password in the body does not
  // matter, because the test passes the check's result to finishLogin().
  WebRequest login(const std::string& client = "192.0.2.7") const {
    WebRequest request;
    request.method = "POST";
    request.target = "/api/login";
    request.host = "127.0.0.1:8080";
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "password=x";
    request.client = client;
    return request;
  }
  // Tries a login whose password check says right; returns the status.
  int attempt(bool right, const std::string& client = "192.0.2.7") {
    const WebRequest request = login(client);
    const RouteOutcome outcome = router.route(request);
    // A refusal from route() (throttle 429, Host or Origin 403, busy 503) is returned as it is;
    // only a CheckPassword outcome reaches finishLogin().
    if (!std::holds_alternative<CheckPassword>(outcome)) return std::get<WebReply>(outcome).status;
    return router.finishLogin(request, right).status;
  }
  WebRequest get(const std::string& target, const std::string& cookie) const {
    WebRequest request;
    request.method = "GET";
    request.target = target;
    request.host = "127.0.0.1:8080";
    request.cookie = cookie;
    request.client = "192.0.2.7";
    return request;
  }
  // Logs in; returns the cookie header's value.
  std::string session() {
    const WebRequest request = login();
    EXPECT_TRUE(std::holds_alternative<CheckPassword>(router.route(request)));
    const WebReply reply = router.finishLogin(request, true);
    // This assumes Set-Cookie is the reply's first header; at() throws if the reply has no
    // headers. Cutting at the first ';' keeps "name=value", which is the form a Cookie header
    // sends back.
    const std::string setCookie = reply.headers.at(0).second;
    return setCookie.substr(0, setCookie.find(';'));
  }
};

// The answer the router gave (a default one, status 0, when it asked for work instead).
WebReply answerOf(const RouteOutcome& outcome) {
  // Status 0 matches no status any test expects, so a CheckPassword or PressRecord outcome makes a
  // status check fail visibly instead of passing by accident.
  if (const WebReply* reply = std::get_if<WebReply>(&outcome)) return *reply;
  WebReply none;
  none.status = 0;
  return none;
}

// The names are compared exactly and case-sensitively, and the first match wins. An absent header
// gives an empty string, which also fails any value check.
std::string header(const WebReply& reply, const std::string& name) {
  for (const auto& [n, v] : reply.headers)
    if (n == name) return v;
  return {};
}

TEST(ServerRouter, AfterFiveWrongPasswordsOneAttemptEveryThirtySeconds) {
  RouterWorld world;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(world.attempt(false), 401) << i;
  const WebReply sixth = answerOf(world.router.route(world.login()));
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(header(sixth, "Retry-After"), "30");
  // 29 500 ms after the sixth attempt, 500 ms of the 30 s remain. Retry-After shows "1", so the
  // wait is rounded up to whole seconds.
  world.now += 29 * kSecond + 500;
  const WebReply early = answerOf(world.router.route(world.login()));
  EXPECT_EQ(early.status, 429);
  EXPECT_EQ(header(early, "Retry-After"), "1");
  // Another address is not held back by this one's failures.
  EXPECT_EQ(world.attempt(true, "192.0.2.8"), 200);
  world.now += 500;
  // At exactly 30 s one attempt is let through, and its failure starts another 30 s wait at once.
  EXPECT_EQ(world.attempt(false), 401);  // the one attempt of these 30 s
  EXPECT_EQ(answerOf(world.router.route(world.login())).status, 429);
  world.now += 30 * kSecond;
  // A right password after that wait succeeds, and it clears the address's count: the next five
  // failures get 401 again.
  EXPECT_EQ(world.attempt(true), 200);
  // Right at last: the address starts afresh.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(world.attempt(false), 401) << i;
  EXPECT_EQ(world.attempt(false), 429);
}

// One login attempt: from an address, naming a host and (when not empty) an origin, with the
// right password or a wrong one; the status it gets.
struct Attempt {
  std::string client;
  std::string host;
  std::string origin;
  bool right;
  int status;
};

// An empty origin leaves the request without an Origin header. The Host is replaced too, so the
// router's name checks can be exercised.
int tryLogin(RouterWorld& world, const Attempt& a) {
  WebRequest request = world.login(a.client);
  request.host = a.host;
  request.origin = a.origin;
  const RouteOutcome outcome = world.router.route(request);
  if (!std::holds_alternative<CheckPassword>(outcome)) return std::get<WebReply>(outcome).status;
  return world.router.finishLogin(request, a.right).status;
}

TEST(ServerRouter, LoginSequencesByAddressHostAndOrigin) {
  const std::string host = "127.0.0.1:8080";
  const std::string rebound = "rebind.example:8080";
  struct Sequence {
    const char* what;
    std::vector<Attempt> attempts;
  };
  std::vector<Sequence> sequences;
  {
    // Twenty addresses of one IPv6 /64 are one client to the throttle.
    Sequence s{"20 addresses of one /64", {}};
    // All twenty addresses share the prefix 2001:db8:1:2. Attempts 1 to 5 count toward the limit
    // of five, and attempts 6 to 20 are throttled.
    for (int i = 1; i <= 20; ++i)
      s.attempts.push_back(
          {"2001:db8:1:2::" + std::to_string(i), host, "", false, i <= 5 ? 401 : 429});
    // This address differs in the fourth group, so it falls in a different /64 and has its own
    // fresh count.
    s.attempts.push_back({"2001:db8:1:3::1", host, "", true, 200});  // the next /64 is apart
    sequences.push_back(s);
  }
  // The plain and mapped forms alternate, and together they make five failures. So the sixth, even
  // with the right password, is throttled under both spellings.
  sequences.push_back({"an IPv4 address, plain and mapped into IPv6, shares one count",
                       {{"192.0.2.7", host, "", false, 401},
                        {"::ffff:192.0.2.7", host, "", false, 401},
                        {"192.0.2.7", host, "", false, 401},
                        {"::ffff:192.0.2.7", host, "", false, 401},
                        {"192.0.2.7", host, "", false, 401},
                        {"::ffff:192.0.2.7", host, "", true, 429},
                        {"192.0.2.7", host, "", true, 429}}});
  // Seven 403s precede the owner's login. That login still gets 200, so a refused Host is settled
  // before the throttle and never adds to the address's count.
  sequences.push_back({"a rebinding Host is refused, and never locks the owner's address",
                       {{"192.0.2.7", rebound, "", false, 403},
                        {"192.0.2.7", rebound, "http://" + rebound, false, 403},
                        {"192.0.2.7", rebound, "http://" + rebound, false, 403},
                        {"192.0.2.7", rebound, "http://" + rebound, false, 403},
                        {"192.0.2.7", rebound, "http://" + rebound, false, 403},
                        {"192.0.2.7", rebound, "http://" + rebound, false, 403},
                        {"192.0.2.7", "rebind.example", "", false, 403},
                        {"192.0.2.7", host, "http://" + host, true, 200}}});
  sequences.push_back({"Origin is compared with the server's names, not the request's Host",
                       {{"192.0.2.7", host, "http://" + rebound, true, 403},
                        {"192.0.2.7", host, "http://localhost:8080", false, 401},
                        {"192.0.2.7", host, "https://" + host, true, 403},
                        {"192.0.2.7", host, "http://127.0.0.1:8081", true, 403},
                        {"192.0.2.7", "localhost:8080", "http://127.0.0.1:8080", true, 200}}});
  // The name added through setHostNames is accepted only with the server's own port, and only as
  // the whole host: a longer name that merely starts with it is refused.
  sequences.push_back({"a user's own name is answered once set",
                       {{"192.0.2.7", "monitor.home.arpa:8080", "", true, 200},
                        {"192.0.2.7", "monitor.home.arpa:8081", "", true, 403},
                        {"192.0.2.7", "monitor.home.arpa.evil.example:8080", "", true, 403}}});
  for (const Sequence& sequence : sequences) {
    RouterWorld world;
    // Each sequence gets a fresh world, so no throttle count carries over from one sequence to the
    // next.
    world.router.setHostNames({"localhost", "127.0.0.1", "[::1]", "monitor.home.arpa"});
    int step = 0;
    for (const Attempt& a : sequence.attempts)
      EXPECT_EQ(tryLogin(world, a), a.status) << sequence.what << ", attempt " << ++step;
  }
}

TEST(ServerRouter, ASpentFailureBudgetPacesEveryLogin) {
  RouterWorld world;
  // Two wrong passwords from each of many addresses: no address is throttled on its own.
  int address = 0;
  // Two failures per address keep every address under its own limit of five, while their sum uses
  // up the shared failure budget.
  for (int i = 0; i < WebRouter::kFailureBudget; ++i) {
    if (i % 2 == 0) ++address;
    EXPECT_EQ(world.attempt(false, "198.51.100." + std::to_string(address)), 401) << i;
  }
  // Spent: an address never seen waits its turn, and so does the owner's right password.
  const WebReply paced = answerOf(world.router.route(world.login("203.0.113.1")));
  EXPECT_EQ(paced.status, 429);
  // The shared budget paces even an address the router has never seen, and shows the wait in
  // Retry-After.
  EXPECT_EQ(header(paced, "Retry-After"), "2");
  world.now += WebRouter::kSpentBudgetPaceMs;
  EXPECT_EQ(world.attempt(true, "203.0.113.1"), 200);
  // Right after one paced login succeeds, the next address must wait again, so the pace is counted
  // across all addresses, not per address.
  EXPECT_EQ(world.attempt(false, "203.0.113.2"), 429);
  // The budget comes back with time.
  world.now += 10 * WebRouter::kBudgetRefillMs;
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(world.attempt(false, "203.0.113.3" + std::to_string(i)), 401) << i;
}

TEST(ServerRouter, WaitingPasswordChecksAreCappedAndTheRestRefusedAtOnce) {
  RouterWorld world;
  std::vector<WebRequest> waiting;
  // Each login comes from its own address, so the one-check-per-address rule cannot be what
  // refuses the extra one below.
  for (int i = 0; i < WebRouter::kMaxWaitingChecks; ++i) {
    waiting.push_back(world.login("198.51.100." + std::to_string(i)));
    EXPECT_TRUE(std::holds_alternative<CheckPassword>(world.router.route(waiting.back()))) << i;
  }
  EXPECT_EQ(answerOf(world.router.route(world.login("203.0.113.1"))).status, 503);
  // Finishing one waiting check frees its place, so the next login reaches a check again.
  EXPECT_EQ(world.router.finishLogin(waiting.front(), false).status, 401);
  EXPECT_TRUE(
      std::holds_alternative<CheckPassword>(world.router.route(world.login("203.0.113.1"))));
}

TEST(ServerRouter, AnotherSitesPageIsRefusedAllButFollowingALink) {
  RouterWorld world;
  const std::string cookie = world.session();
  struct Case {
    const char* target;
    const char* site;
    const char* mode;
    int status;
  };
  const Case cases[] = {
      {"/picture.jpg", "cross-site", "no-cors", 403},
      {"/api/status", "cross-site", "cors", 403},
      {"/app.js", "cross-site", "no-cors", 403},
      {"/api/status", "same-origin", "cors", 200},
      {"/api/status", "", "", 200},
      {"/login", "cross-site", "navigate", 200},
  };
  // Only these two files exist, and they are set after session() has logged in, so /login can be
  // answered from login.html.
  world.router.setStaticFiles({{"login.html", "login"}, {"app.js", "app"}});
  for (const Case& c : cases) {
    WebRequest request = world.get(c.target, cookie);
    request.fetchSite = c.site;
    request.fetchMode = c.mode;
    const RouteOutcome outcome = world.router.route(request);
    // Any outcome that is not a reply means the router took the request and asked for work, so the
    // test counts it as accepted (200).
    const int status = std::holds_alternative<WebReply>(outcome) ? answerOf(outcome).status : 200;
    EXPECT_EQ(status, c.status) << c.target << " " << c.site << " " << c.mode;
  }
  // Cross-Origin-Resource-Policy: same-origin must be among the security headers the server sends.
  bool corp = false;
  for (const auto& [name, value] : securityHeaders())
    corp |= name == "Cross-Origin-Resource-Policy" && value == "same-origin";
  EXPECT_TRUE(corp);
}

TEST(ServerRouter, OnePasswordCheckAtATimePerAddress) {
  RouterWorld world;
  const WebRequest first = world.login();
  EXPECT_TRUE(std::holds_alternative<CheckPassword>(world.router.route(first)));
  // While the first check is still waiting, a second login from the same address is throttled.
  // Once the first has finished, a new check is allowed.
  EXPECT_EQ(answerOf(world.router.route(world.login())).status, 429);
  EXPECT_EQ(world.router.finishLogin(first, false).status, 401);
  EXPECT_TRUE(std::holds_alternative<CheckPassword>(world.router.route(world.login())));
}

TEST(ServerRouter, SessionsEndAfterTwoIdleHoursOrTwelveHours) {
  RouterWorld world;
  const std::string idle = world.session();
  const std::string busy = world.session();
  // The idle session is used only here, at the start. At hour 2 it has gone two hours unused and
  // is refused.
  EXPECT_EQ(answerOf(world.router.route(world.get("/api/session", idle))).status, 200);
  // Used every hour: lasts until its twelfth hour.
  for (int hour = 1; hour < 12; ++hour) {
    world.now += 3600 * kSecond;
    EXPECT_EQ(answerOf(world.router.route(world.get("/api/session", busy))).status, 200) << hour;
    if (hour == 2) {
      EXPECT_EQ(answerOf(world.router.route(world.get("/api/session", idle))).status, 401)
          << "idle";
    }
  }
  world.now += 3600 * kSecond;
  // Twelve hours after login, the busy session ends even though it was used every hour.
  EXPECT_EQ(answerOf(world.router.route(world.get("/api/session", busy))).status, 401);
  // A token nobody was given, and a malformed one.
  EXPECT_EQ(answerOf(world.router.route(
                         world.get("/api/session", "movarix_session_8080=" + std::string(64, 'a'))))
                .status,
            401);
  // A token that does not have the form of a real one is refused with the same 401 as an unknown
  // one.
  EXPECT_EQ(answerOf(world.router.route(world.get("/api/session", "movarix_session_8080=../../x")))
                .status,
            401);
}

TEST(ServerRouter, TheSessionCookieIsFoundAmongOthersAndSecureOverTls) {
  RouterWorld world;
  const std::string cookie = world.session();
  // The session cookie is found among other cookies in the same header, with "; " between them.
  EXPECT_EQ(
      answerOf(world.router.route(world.get("/api/status", "theme=dark; " + cookie + "; x=y")))
          .status,
      200);
  // A new address is used here, so the pending check from session() is out of the way.
  WebRequest request = world.login("192.0.2.9");
  request.tls = true;
  ASSERT_TRUE(std::holds_alternative<CheckPassword>(world.router.route(request)));
  const std::string setCookie = header(world.router.finishLogin(request, true), "Set-Cookie");
  EXPECT_TRUE(setCookie.ends_with("; Secure")) << setCookie;
  // Over HTTPS the browser binds the cookie to this origin; else the port is in its name.
  EXPECT_TRUE(setCookie.starts_with("__Host-movarix_session=")) << setCookie;
  EXPECT_TRUE(cookie.starts_with("movarix_session_8080=")) << cookie;
}

TEST(ServerRouter, RefusalsAreLoggedOnceAMinutePerAddress) {
  std::int64_t now = 0;
  RefusalLog log([&now] { return now; });
  // take() is true when a refusal from that address should be logged, and false within a minute of
  // the last logged one.
  EXPECT_TRUE(log.take("192.0.2.1"));
  EXPECT_FALSE(log.take("192.0.2.1"));
  EXPECT_TRUE(log.take("192.0.2.2"));
  now += 59 * kSecond;
  EXPECT_FALSE(log.take("192.0.2.1"));
  now += kSecond;
  // 60 s after the first take, which is exactly one minute, logging is allowed again.
  EXPECT_TRUE(log.take("192.0.2.1"));
  // A flood of addresses fills the log's memory only up to its bound.
  for (std::size_t i = 0; i < RefusalLog::kMaxAddresses + 100; ++i)
    log.take("10.0." + std::to_string(i));
  // While full, the log answers false for a new address. A minute later the old entries have
  // lapsed and it answers true.
  EXPECT_FALSE(log.take("203.0.113.1"));
  now += 60 * kSecond;
  EXPECT_TRUE(log.take("203.0.113.1"));
}

TEST(ServerRouter, RecordingIsAskedOnOrOffNeverToggled) {
  RouterWorld world;
  const std::string cookie = world.session();
  const WebReply session = answerOf(world.router.route(world.get("/api/session", cookie)));
  const qsizetype at = session.body.indexOf("\"csrf\":\"");
  ASSERT_GE(at, 0) << session.body.toStdString();
  // The 64 characters right after "csrf":" are taken as the token. The ASSERT above stops the test
  // if the field is missing.
  const std::string csrf = session.body.mid(at + 8, 64).toStdString();
  const struct {
    const char* contentType;
    const char* body;
    int status;  // 200: handed to the monitor
    bool on;
  } cases[] = {
      {"application/x-www-form-urlencoded", "on=1", 200, true},
      {"application/x-www-form-urlencoded", "on=0", 200, false},
      {"application/x-www-form-urlencoded; charset=UTF-8", "x=2&on=1", 200, true},
      {"application/x-www-form-urlencoded", "", 400, false},
      {"application/x-www-form-urlencoded", "on=", 400, false},
      {"application/x-www-form-urlencoded", "on=yes", 400, false},
      {"application/x-www-form-urlencoded", "on=2", 400, false},
      {"application/x-www-form-urlencoded", "on=01", 400, false},
      {"application/x-www-form-urlencoded", "on=%31", 200, true},
      {"application/x-www-form-urlencoded", "on=1%", 400, false},
      {"application/x-www-form-urlencoded", "off=1", 400, false},
      {"application/json", "{\"on\":1}", 400, false},
      {"text/plain", "on=1", 400, false},
      {"", "on=1", 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " | " + c.body);
    WebRequest request = world.get("/api/record", cookie);
    request.method = "POST";
    request.csrf = csrf;
    request.contentType = c.contentType;
    request.body = c.body;
    const RouteOutcome outcome = world.router.route(request);
    // For refused cases the status is compared directly; a PressRecord outcome would show up here
    // as 0.
    if (c.status != 200) {
      EXPECT_EQ(answerOf(outcome).status, c.status);
      continue;
    }
    const PressRecord* press = std::get_if<PressRecord>(&outcome);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->on, c.on);
  }
}

TEST(ServerRouter, OnlyThePagesOwnFilesAreServed) {
  RouterWorld world;
  std::map<std::string, QByteArray> files;
  // Each file's body is its own name, so a reply's body shows which file was served.
  for (const std::string& name : WebRouter::staticNames()) files[name] = QByteArray(name.c_str());
  files["secret.txt"] = "never";
  world.router.setStaticFiles(files);
  const std::string cookie = world.session();
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "index.html"},
      {"/alarms", 200, "alarms.html"},
      {"/login", 200, "login.html"},
      {"/style.css", 200, "style.css"},
      {"/app.js", 200, "app.js"},
      {"/alarms.js", 200, "alarms.js"},
      {"/login.js", 200, "login.js"},
      {"/secret.txt", 404, nullptr},
      {"/index.html", 404, nullptr},
      {"/login.html", 404, nullptr},
      {"/style.css?x=1", 200, "style.css"},
  };
  for (const Case& c : cases) {
    const WebReply reply = answerOf(world.router.route(world.get(c.target, cookie)));
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  // The page's files are served even with no session cookie.
  EXPECT_EQ(answerOf(world.router.route(world.get("/app.js", ""))).body, "app.js");
  EXPECT_EQ(answerOf(world.router.route(world.get("/style.css", ""))).contentType,
            "text/css; charset=utf-8");
}

TEST(ServerRouter, RawRequestBytesThroughTheServersParser) {
  struct Case {
    const char* what;
    std::string bytes;
    // 0 means a whole request was parsed, -1 means more bytes are needed, and any other value is
    // the status the server refuses with.
    int refusal;
    const char* target;
  };
  const Case cases[] = {
      {"a plain GET", "GET /api/days HTTP/1.1\r\nHost: a\r\n\r\n", 0, "/api/days"},
      {"a POST with its body",
       "POST /api/login HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd", 0, "/api/login"},
      {"cut short", "GET /api/days HTTP/1.1\r\nHost: a\r\n", -1, nullptr},
      {"a body cut short", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc", -1,
       nullptr},
      {"a header of 9 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9 * 1024, 'x') + "\r\n\r\n", 431,
       nullptr},
      {"a body of 17 KiB", "POST / HTTP/1.1\r\nContent-Length: 17408\r\n\r\n", 413, nullptr},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400, nullptr},
      {"a CR inside a field", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400, nullptr},
      {"Transfer-Encoding: gzip",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\n\r\n", 400,
       nullptr},
      {"Transfer-Encoding: chunked, gzip",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400,
       nullptr},
      {"Transfer-Encoding: identity",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n", 400, nullptr},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400, nullptr},
  };
  for (const Case& c : cases) {
    // The client address and the TLS flag are passed in by the caller; the lines below check they
    // reach the parsed request unchanged.
    const ParsedRequest parsed = parseRequestBytes(c.bytes, "192.0.2.1", false);
    EXPECT_EQ(parsed.refusal, c.refusal) << c.what;
    if (c.target) {
      EXPECT_EQ(parsed.request.target, c.target) << c.what;
    }
  }
  const ParsedRequest post = parseRequestBytes(
      "POST /api/login HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd", "192.0.2.1", true);
  EXPECT_EQ(post.request.body, "abcd");
  EXPECT_TRUE(post.request.tls);
  EXPECT_EQ(post.request.client, "192.0.2.1");
}

}  // namespace
}  // namespace movarix::test
