#pragma once
// What the page's server answers to one request, decided without a socket: the route, the
// login and its throttle, the sessions and their CSRF tokens, the Origin check. The server (and
// the fuzz target and the tests) hand it requests already parsed; it never reads a file or the
// network. One thread at a time (the server's own).

#include <QByteArray>
#include <QDate>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "web/monitor_link.h"
#include "web/web_library.h"

namespace movarix {

// The parts of a request the page looks at; the server fills it in from the parsed message.
struct WebRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: "/api/alarms?day=2026-12-14"
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string host;
  std::string origin;
  std::string cookie;
  std::string csrf;  // X-CSRF-Token
  std::string contentType;
  // Sec-Fetch-Site and Sec-Fetch-Mode, as a browser names who asks and why ("cross-site",
  // "navigate"); empty from other clients.
  std::string fetchSite;
  std::string fetchMode;
  std::string body;
  // A header that must come at most once (Host, Origin, Cookie, X-CSRF-Token) came twice.
  bool repeatedHeader = false;
  std::string client;  // the peer's address, for the login throttle and the refusal log
  bool tls = false;
};

// An answer ready to send.
struct WebReply {
  int status = 200;
  QByteArray contentType;
  QByteArray body;
  // Set-Cookie, Location, Retry-After, Allow.
  std::vector<std::pair<std::string, std::string>> headers;
  bool noStore = true;  // Cache-Control: no-store (everything but the page's own files)
  // Why the request was refused, for the log; empty when it was not refused.
  std::string refusal;
};

// The pieces of work the router cannot do itself; the server does them and answers.
// Check the password sent (a slow hash), then finishLogin().
struct CheckPassword {
  QByteArray password;
};
// Set recording on or off, as asked, and answer what it did.
struct PressRecord {
  bool on = false;
};
// The picture stream (or, onePicture, one fresh picture as an answer of its own) and the event
// stream; session: the one whose end closes them (empty when the page is open).
struct OpenStream {
  std::string session;
  bool onePicture = false;
};
struct OpenEvents {
  std::string session;
};
// A question for the recording library, its arguments read already; asked on the reads' own
// thread.
struct LibraryRead {
  std::function<WebAnswer(WebLibrary&)> ask;
};

// The server's next step for a request.
using RouteOutcome =
    std::variant<WebReply, CheckPassword, PressRecord, OpenStream, OpenEvents, LibraryRead>;

class WebRouter {
 public:
  // Milliseconds on a steady clock; tests move their own.
  using Clock = std::function<std::int64_t()>;

  // A session lasts at most 12 hours, and ends after 2 hours unused.
  static constexpr std::int64_t kSessionMs = 12 * 3600 * 1000;
  static constexpr std::int64_t kSessionIdleMs = 2 * 3600 * 1000;
  // The sessions kept at once; past this a new login ends the least recently used one. A
  // session needs the password, so this bounds only the owner's own tabs and phones.
  static constexpr std::size_t kMaxSessions = 256;
  // After this many wrong passwords from one address, one attempt per kThrottleMs. An address
  // is an IPv4 address (written plain or as ::ffff:a.b.c.d) or an IPv6 /64, the block one
  // host of a network can take addresses from at will.
  static constexpr int kFreeFailures = 5;
  static constexpr std::int64_t kThrottleMs = 30 * 1000;
  // Wrong passwords from every address together: kFailureBudget may come at once, and one more
  // every kBudgetRefillMs; once they are spent, every login waits its turn, one password check
  // every kSpentBudgetPaceMs however many addresses ask (a check costs most of a second, so
  // the pace is never faster than the server can check).
  static constexpr int kFailureBudget = 100;
  static constexpr std::int64_t kBudgetRefillMs = 6 * 1000;
  static constexpr std::int64_t kSpentBudgetPaceMs = 2 * 1000;
  // Password checks waiting for their thread at once; past these a login is refused at once.
  static constexpr int kMaxWaitingChecks = 4;
  // An address's failures are forgotten after this long without an attempt.
  static constexpr std::int64_t kForgetFailuresMs = 30 * 60 * 1000;
  // Addresses whose failures are remembered at once; past this, those idle longest go first.
  static constexpr std::size_t kMaxThrottled = 4096;

  // passwordHash empty: the page is open (a loopback address only). port: the one listened on,
  // for Host, Origin and the session cookie's name.
  WebRouter(QByteArray passwordHash, quint16 port, Clock clock = {});

  // The names a request's Host may give (with the port, or without it on 80 or 443): the
  // addresses listened on ("192.0.2.4", "[2001:db8::4]"), "localhost" and the names the user
  // set (webHost). Any other Host is refused, in every mode, so that a page elsewhere cannot
  // reach the monitor through a name it points at this machine (DNS rebinding); Origin is
  // compared with the same list. Until set: "localhost", "127.0.0.1" and "[::1]".
  void setHostNames(std::vector<std::string> names);
  // The key the login throttle and the connection places count a client address under:
  // "192.0.2.7" for 192.0.2.7 and ::ffff:192.0.2.7, "2001:db8:1:2::/64" for any address of
  // that /64.
  static std::string addressKey(const std::string& client);
  // The session cookie's name: "__Host-movarix_session" over HTTPS (bound to this origin by
  // the browser), "movarix_session_PORT" otherwise (another service of this host, on another
  // port, is sent cookies of its own name).
  std::string cookieName(bool tls) const;
  // Whether the request's cookie names a session that lasts (a query: its use is not counted).
  bool hasSession(const WebRequest& request);

  // The page's own files by name (index.html, ...); names outside kStaticNames are ignored.
  void setStaticFiles(std::map<std::string, QByteArray> files);
  static const std::vector<std::string>& staticNames();

  // What the /api/status answer reports; none set: a monitor that has said nothing.
  void setStatusSource(std::function<MonitorStatus()> status);

  RouteOutcome route(const WebRequest& request);
  // After CheckPassword: whether the password was right, for the same request.
  WebReply finishLogin(const WebRequest& request, bool right);
  // Whether the session a stream or an event viewer was opened with still lasts.
  bool sessionLasts(const std::string& session);
  // Forgets ended sessions and old failures; the server calls it now and then.
  void sweep();

  // The /api/status answer.
  static QByteArray statusJson(const MonitorStatus& status);
  // The /api/record answer.
  static QByteArray recordJson(const RecordOutcome& outcome);

 private:
  struct Session {
    std::string csrf;
    std::int64_t createdMs = 0;
    std::int64_t usedMs = 0;
  };
  struct Failures {
    int count = 0;
    std::int64_t lastMs = 0;
    bool checking = false;  // a check of this address's password is under way
  };

  // What a route's action is handed: the request, its session (checked already when the route
  // needs one), its query, and the record number at the end of a "/api/picture/N" path.
  struct Call {
    const WebRequest& request;
    std::string session;
    std::string query;
    std::int64_t record = 0;
    const char* file = nullptr;  // the row's
  };
  // One row of the page's paths: the method it takes, whether it needs a session, and what
  // answers it (file: the page's file it serves, for the rows that serve one).
  struct Route {
    const char* path;
    const char* method;
    bool needsSession;
    RouteOutcome (WebRouter::*action)(const Call&);
    const char* file = nullptr;
  };
  static const Route kRoutes[];
  static const Route* findRoute(const std::string& path, std::int64_t* record);

  RouteOutcome pageFile(const Call& call);
  RouteOutcome loginPage(const Call& call);
  RouteOutcome login(const Call& call);
  RouteOutcome logout(const Call& call);
  RouteOutcome sessionInfo(const Call& call);
  RouteOutcome status(const Call& call);
  RouteOutcome events(const Call& call);
  RouteOutcome record(const Call& call);
  RouteOutcome stream(const Call& call);
  RouteOutcome picture(const Call& call);
  RouteOutcome days(const Call& call);
  RouteOutcome alarms(const Call& call);
  RouteOutcome episodes(const Call& call);
  RouteOutcome span(const Call& call);
  RouteOutcome storedPicture(const Call& call);
  RouteOutcome thumbnail(const Call& call);

  std::int64_t now() const;
  bool open() const { return passwordHash_.isEmpty(); }
  // The session the request's cookie names (its key in sessions_), or empty; touch: counts
  // as its use.
  std::string sessionOf(const WebRequest& request, bool touch = true);
  // The budget as of now.
  double budgetNow();
  bool hostAllowed(const std::string& host) const;
  bool originAllowed(const WebRequest& request) const;
  WebReply staticFile(const std::string& name) const;

  QByteArray passwordHash_;
  quint16 port_;
  Clock clock_;
  std::function<MonitorStatus()> status_;
  std::map<std::string, QByteArray> files_;
  // Keyed by a hash of the cookie's token, so that finding a session takes no time that
  // depends on how much of a guessed token is right.
  std::map<std::string, Session> sessions_;
  std::map<std::string, Failures> failures_;
  std::vector<std::string> hostNames_;
  // The failure budget of every address together (see kFailureBudget), as of budgetMs.
  double budget_ = kFailureBudget;
  std::int64_t budgetMs_ = 0;
  // When the last password check began, for the pace once the budget is spent.
  std::int64_t lastCheckMs_ = -kSpentBudgetPaceMs;
  int waitingChecks_ = 0;
  // The CSRF token while the page is open (no sessions then).
  std::string openCsrf_;
};

// Logs a refusal at most once a minute per client address, so that an attack cannot fill the
// log (nor the memory: at most kMaxAddresses are remembered; past that, new ones go unlogged
// until a minute has passed).
class RefusalLog {
 public:
  static constexpr std::int64_t kQuietMs = 60 * 1000;
  static constexpr std::size_t kMaxAddresses = 4096;
  explicit RefusalLog(WebRouter::Clock clock = {});
  // Whether a refusal of client should be written now (and, if so, counts it as written).
  bool take(const std::string& client);

 private:
  WebRouter::Clock clock_;
  std::map<std::string, std::int64_t> lastMs_;
};

// The headers every answer carries.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

// Helpers the server shares with the router.
WebReply webAnswer(int status, QByteArray contentType, QByteArray body);
WebReply jsonError(int status, const char* message, std::string refusal = {});
// 64 lowercase hex digits of 32 random bytes.
std::string randomToken();

}  // namespace movarix
