/*
 * Decides the answer to each parsed request, then passes to the one handler in kRoutes the path
 * names. route checks repeated headers, Host, path, method, Origin and Fetch metadata, then
 * session and CSRF token. A handler gives a WebReply, or an outcome the caller carries out: a
 * library read, a stream, a recording switch or a password check. Login runs in two calls: login
 * throttles and returns CheckPassword, and the caller then calls finishLogin. Each rise of
 * waitingChecks_ and each set Failures.checking in login is undone there. Sessions are kept under
 * a hash of the cookie's token, and sweep drops expired sessions and forgotten failures.
 */
#include "web/web_router.h"

#include <sodium.h>

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>

namespace movarix {

namespace {

constexpr char kCookieName[] = "movarix_session";
constexpr char kHostCookiePrefix[] = "__Host-";
// 64 hex characters hold the 32 random bytes of a token.
constexpr std::size_t kTokenHexChars = 64;
// Record numbers and span bounds are row numbers; 18 digits keep them within int64.
constexpr std::size_t kMostDigits = 18;

// A steady clock, so session and throttle times do not jump when the wall clock is set.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes a terminating NUL, so the buffer is one longer: 32 bytes take 65
  // characters, and pop_back leaves 64.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

bool isHexToken(const std::string& text) {
  // Only lowercase hex, as sodium_bin2hex writes it; a token in uppercase is refused.
  return text.size() == kTokenHexChars && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The key a session is kept under: a hash of its token (see sessions_).
std::string sessionKey(const std::string& token) {
  unsigned char digest[crypto_generichash_BYTES];
  // An unkeyed generic hash of crypto_generichash_BYTES (32) bytes, written as 64 hex characters.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return hex(digest, sizeof digest);
}

// Equal tokens, compared in time that does not depend on where they differ.
bool sameToken(const std::string& a, const std::string& b) {
  // Two empty strings never match, so a POST without X-CSRF-Token never passes against an empty
  // token.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ASCII only and independent of the locale, as host names and header values need.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithText(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && sameText(text.substr(0, start.size()), start);
}

// A number of decimal digits only: no sign, no spaces, no hex.
bool parseCount(const std::string& text, std::int64_t* value) {
  // At most 18 digits stays below 9223372036854775807, so v never overflows.
  if (text.empty() || text.size() > kMostDigits) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One value of an application/x-www-form-urlencoded body (HTML's form encoding: '+' for a
// space, %XX for a byte); false when the field is missing or badly encoded.
bool formField(const std::string& body, const std::string& name, QByteArray* value) {
  std::size_t at = 0;
  // `<=` lets an empty last pair be looked at; at = end + 1 then passes the size and ends the
  // loop. The first pair named exactly name wins, and the name is compared undecoded.
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
      QByteArray out;
      for (std::size_t i = eq + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          out.append(' ');
        } else if (pair[i] == '%') {
          // A '%' needs two characters after it: "a%4" is refused.
          if (i + 2 >= pair.size()) return false;
          const int hi = hexDigit(pair[i + 1]);
          const int lo = hexDigit(pair[i + 2]);
          if (hi < 0 || lo < 0) return false;
          out.append(char(hi * 16 + lo));
          i += 2;
        } else {
          out.append(pair[i]);
        }
      }
      *value = out;
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The query's value of name ("day" in "day=2026-12-14"); each name at most once.
bool queryField(const std::string& query, const std::string& name, std::string* value) {
  bool found = false;
  std::size_t at = 0;
  // The value is given undecoded; "day=2026-12-14" yields "2026-12-14", and a name given twice
  // makes the call fail.
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    // eq equals name.size() only for an exact name, so "days=" is not "day=", and a pair without
    // '=' (npos) never matches.
    if (eq == name.size() && pair.compare(0, eq, name) == 0) {
      if (found) return false;
      *value = pair.substr(eq + 1);
      found = true;
    }
    at = end + 1;
  }
  return found;
}

// Secure is added only over TLS, where the browser will send the cookie back.
std::string cookieSecure(bool tls) { return tls ? "; Secure" : ""; }

QByteArray typeOf(const std::string& name) {
  // The types of staticNames' files; anything else is sent as plain bytes.
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

WebReply webAnswer(int status, QByteArray contentType, QByteArray body) {
  WebReply reply;
  reply.status = status;
  reply.contentType = std::move(contentType);
  reply.body = std::move(body);
  return reply;
}

// refusal names the reason in the log; handlers' own errors leave it empty.
WebReply jsonError(int status, const char* message, std::string refusal) {
  QJsonObject object{{QStringLiteral("error"), QString::fromUtf8(message)}};
  WebReply reply =
      webAnswer(status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact));
  reply.refusal = std::move(refusal);
  return reply;
}

std::string randomToken() {
  unsigned char bytes[kTokenHexChars / 2];
  // 32 bytes from libsodium's random source, as 64 lowercase hex: the form isHexToken takes.
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

const std::vector<std::pair<std::string, std::string>>& securityHeaders() {
  // Built once and shared; setCommonHeaders copies each into every answer built by fillAnswer or
  // lastingHeader.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
       "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      // No other site's page may take the answers in, not even the live picture of a page
      // without a password (Fetch's CORP check).
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  return headers;
}

RefusalLog::RefusalLog(WebRouter::Clock clock) : clock_(std::move(clock)) {
  // Without a clock, the steady one.
  if (!clock_) clock_ = steadyMs;
}

// True when a refusal by client may be logged: at most once per kQuietMs per client. For a new
// client once kMaxAddresses are kept, entries quiet for kQuietMs are dropped first, and if the
// table is still full the line is not logged.
bool RefusalLog::take(const std::string& client) {
  const std::int64_t now = clock_();
  auto found = lastMs_.find(client);
  if (found != lastMs_.end()) {
    if (now - found->second < kQuietMs) return false;
    found->second = now;
    return true;
  }
  if (lastMs_.size() >= kMaxAddresses) {
    std::erase_if(lastMs_, [now](const auto& entry) { return now - entry.second >= kQuietMs; });
    if (lastMs_.size() >= kMaxAddresses) return false;
  }
  lastMs_.emplace(client, now);
  return true;
}

WebRouter::WebRouter(QByteArray passwordHash, quint16 port, Clock clock)
    : passwordHash_(std::move(passwordHash)), port_(port), clock_(std::move(clock)) {
  // libsodium's randomness is needed for tokens; without it the hash is set to text no password
  // check accepts.
  if (sodium_init() < 0) passwordHash_ = "unusable";  // no randomness: nobody logs in
  if (!clock_) clock_ = steadyMs;
  // The CSRF token used while open() holds and no session carries one.
  openCsrf_ = randomToken();
  hostNames_ = {"localhost", "127.0.0.1", "[::1]"};
  // The failure budget refills from construction on.
  budgetMs_ = now();
}

const std::vector<std::string>& WebRouter::staticNames() {
  static const std::vector<std::string> names = {
      "index.html", "alarms.html", "login.html", "style.css", "app.js", "alarms.js", "login.js"};
  return names;
}

// Only the names staticNames lists are kept; any other file handed in is dropped.
void WebRouter::setStaticFiles(std::map<std::string, QByteArray> files) {
  files_.clear();
  for (const std::string& name : staticNames()) {
    auto found = files.find(name);
    if (found != files.end()) files_[name] = found->second;
  }
}

void WebRouter::setStatusSource(std::function<MonitorStatus()> status) {
  status_ = std::move(status);
}

std::int64_t WebRouter::now() const { return clock_(); }

double WebRouter::budgetNow() {
  const std::int64_t t = now();
  // The budget refills by one per kBudgetRefillMs, capped at kFailureBudget: after half of
  // kBudgetRefillMs it has grown by 0.5.
  budget_ =
      std::min<double>(kFailureBudget, budget_ + double(t - budgetMs_) / double(kBudgetRefillMs));
  budgetMs_ = t;
  return budget_;
}

std::string WebRouter::cookieName(bool tls) const {
  // The __Host- prefix makes the browser insist on Secure and Path=/ without a Domain. Over plain
  // HTTP the port goes into the name, as cookies ignore ports: port 8080 gives
  // movarix_session_8080, kept apart from another port's.
  if (tls) return kHostCookiePrefix + std::string(kCookieName);
  return std::string(kCookieName) + "_" + std::to_string(port_);
}

bool WebRouter::hasSession(const WebRequest& request) {
  // touch false: asking whether a session exists does not extend its idle time.
  return !open() && !sessionOf(request, false).empty();
}

std::string WebRouter::addressKey(const std::string& client) {
  const QHostAddress address(QString::fromStdString(client));
  bool v4 = false;
  const quint32 four = address.toIPv4Address(&v4);
  if (v4) return QHostAddress(four).toString().toStdString();
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return client;
  Q_IPV6ADDR bytes = address.toIPv6Address();
  // An IPv6 client is keyed by its /64, so addresses changing within one network share one failure
  // count: 2001:db8:0:0:1:2:3:4 becomes "2001:db8::/64".
  for (int i = 8; i < 16; ++i) bytes[i] = 0;
  return QHostAddress(bytes).toString().toStdString() + "/64";
}

void WebRouter::setHostNames(std::vector<std::string> names) { hostNames_ = std::move(names); }

std::string WebRouter::sessionOf(const WebRequest& request, bool touch) {
  // RFC 6265 section 5.4: "name=value" pairs separated by "; ".
  std::string token;
  std::size_t at = 0;
  const std::string& cookie = request.cookie;
  // Each pair naming this server's cookie overwrites token, so the last one wins; names are
  // compared case-sensitively.
  while (at < cookie.size()) {
    std::size_t end = cookie.find(';', at);
    if (end == std::string::npos) end = cookie.size();
    std::size_t start = at;
    while (start < end && cookie[start] == ' ') ++start;
    const std::string pair = cookie.substr(start, end - start);
    const std::string name = cookieName(request.tls) + "=";
    if (pair.compare(0, name.size(), name) == 0) token = pair.substr(name.size());
    at = end + 1;
  }
  // Only a well-formed token is hashed and looked up; the map holds no token itself.
  if (!isHexToken(token)) return {};
  const std::string key = sessionKey(token);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return {};
  const std::int64_t t = now();
  // A session ends kSessionMs after its login or kSessionIdleMs after its last use, whichever
  // comes first; it is erased on discovery.
  if (t - found->second.createdMs >= kSessionMs || t - found->second.usedMs >= kSessionIdleMs) {
    sessions_.erase(found);
    return {};
  }
  if (touch) found->second.usedMs = t;
  // The hashed key is returned, which sessionLasts, logout and the CSRF check look up.
  return key;
}

// For open streams: no session means open() decides. Only the absolute age ends a session here,
// and each call counts as use, so a watched stream keeps its page's session from going idle.
bool WebRouter::sessionLasts(const std::string& session) {
  if (session.empty()) return open();
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  const std::int64_t t = now();
  if (t - found->second.createdMs >= kSessionMs) {
    sessions_.erase(found);
    return false;
  }
  // A picture or event stream still open is the page still in use.
  found->second.usedMs = t;
  return true;
}

void WebRouter::sweep() {
  const std::int64_t t = now();
  std::erase_if(sessions_, [t](const auto& entry) {
    return t - entry.second.createdMs >= kSessionMs || t - entry.second.usedMs >= kSessionIdleMs;
  });
  std::erase_if(failures_, [t](const auto& entry) {
    // An address whose password is being checked is kept, since finishLogin counts the outcome on
    // its entry.
    return !entry.second.checking && t - entry.second.lastMs >= kForgetFailuresMs;
  });
}

bool WebRouter::hostAllowed(const std::string& host) const {
  // RFC 9110 section 7.2: Host is the name and, unless it is the scheme's default, the port.
  const std::string port = ":" + std::to_string(port_);
  for (const std::string& name : hostNames_) {
    if (sameText(host, name + port)) return true;
    // The bare name is taken only on ports 80 and 443. With port 8080, "localhost:8080" passes and
    // "localhost" does not.
    if ((port_ == 80 || port_ == 443) && sameText(host, name)) return true;
  }
  return false;
}

bool WebRouter::originAllowed(const WebRequest& request) const {
  // RFC 6454 section 7: a browser names the page that made the request; a request from
  // another site names that site. It must be this server under a name of its own, whatever
  // Host the request gives.
  if (request.origin.empty()) return true;
  const std::string scheme = request.tls ? "https://" : "http://";
  return startsWithText(request.origin, scheme) &&
         hostAllowed(request.origin.substr(scheme.size()));
}

WebReply WebRouter::staticFile(const std::string& name) const {
  auto found = files_.find(name);
  if (found == files_.end()) return jsonError(404, "not found");
  WebReply reply = webAnswer(200, typeOf(name), found->second);
  // Static files may be kept by the browser but are revalidated (no-cache).
  reply.noStore = false;
  return reply;
}

// The page's paths. A path ending in '/' (beyond the root) takes a record number after it.
const WebRouter::Route WebRouter::kRoutes[] = {
    {"/", "GET", true, &WebRouter::pageFile, "index.html"},
    {"/alarms", "GET", true, &WebRouter::pageFile, "alarms.html"},
    {"/login", "GET", false, &WebRouter::loginPage},
    {"/style.css", "GET", false, &WebRouter::pageFile, "style.css"},
    {"/app.js", "GET", false, &WebRouter::pageFile, "app.js"},
    {"/alarms.js", "GET", false, &WebRouter::pageFile, "alarms.js"},
    {"/login.js", "GET", false, &WebRouter::pageFile, "login.js"},
    {"/api/login", "POST", false, &WebRouter::login},
    {"/api/logout", "POST", true, &WebRouter::logout},
    {"/api/session", "GET", true, &WebRouter::sessionInfo},
    {"/api/status", "GET", true, &WebRouter::status},
    {"/api/events", "GET", true, &WebRouter::events},
    {"/api/record", "POST", true, &WebRouter::record},
    {"/stream.mjpg", "GET", true, &WebRouter::stream},
    {"/picture.jpg", "GET", true, &WebRouter::picture},
    {"/api/days", "GET", true, &WebRouter::days},
    {"/api/alarms", "GET", true, &WebRouter::alarms},
    {"/api/episodes", "GET", true, &WebRouter::episodes},
    {"/api/span", "GET", true, &WebRouter::span},
    {"/api/picture/", "GET", true, &WebRouter::storedPicture},
    {"/api/thumb/", "GET", true, &WebRouter::thumbnail},
};

const WebRouter::Route* WebRouter::findRoute(const std::string& path, std::int64_t* record) {
  for (const Route& r : kRoutes) {
    const std::string_view p = r.path;
    // Prefix routes need a record number after them: "/api/picture/12" matches, while
    // "/api/picture/" and "/api/picture/12a" do not. The root "/" is matched exactly.
    if (p.ends_with('/') && p.size() > 1) {
      if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
          parseCount(path.substr(p.size()), record))
        return &r;
    } else if (path == p) {
      return &r;
    }
  }
  return nullptr;
}

RouteOutcome WebRouter::route(const WebRequest& request) {
  if (request.repeatedHeader) return jsonError(400, "bad request", "a header sent twice");
  // HTTP/1.1 requires Host; an HTTP/1.0 request without one passes, with no host to check.
  if (request.version >= 11 && request.host.empty())
    return jsonError(400, "bad request", "no Host header");
  if (!(request.host.empty() || hostAllowed(request.host)))
    return jsonError(403, "forbidden", "a host name not this machine's");

  const std::string& target = request.target;
  const std::size_t question = target.find('?');
  // The query is everything after the first '?'; a path without one gets an empty query.
  const std::string path = target.substr(0, question);
  // Only the exact paths of kRoutes are answered; these checks only name the refusal in the log.
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos ||
      path.find('%') != std::string::npos || path.find('\\') != std::string::npos ||
      path.find("//") != std::string::npos)
    return jsonError(404, "not found", "a path outside the page");

  Call call{request, {}, question == std::string::npos ? "" : target.substr(question + 1)};
  const Route* route = findRoute(path, &call.record);
  if (!route) return jsonError(404, "not found", "a path outside the page");
  if (request.method != route->method) {
    WebReply reply = jsonError(405, "method not allowed", "a method the path does not take");
    // RFC 9110 asks a 405 to name the methods the path takes.
    reply.headers.emplace_back("Allow", route->method);
    return reply;
  }
  const bool post = request.method == "POST";
  if (post && !originAllowed(request))
    return jsonError(403, "forbidden", "a POST from another origin");
  // A browser says when another site's page asks: only following a link is let through (it
  // carries no session cookie, SameSite=Strict), never an embedded picture, script or fetch.
  if (sameText(request.fetchSite, "cross-site") && !sameText(request.fetchMode, "navigate"))
    return jsonError(403, "forbidden", "a request from another site's page");

  // Pages without a session are sent to /login with 303; other paths get 401 for the page's script
  // to handle.
  if (route->needsSession && !open()) {
    call.session = sessionOf(request);
    if (call.session.empty()) {
      if (route->action == &WebRouter::pageFile) {
        WebReply reply = webAnswer(303, "text/plain; charset=utf-8", "");
        reply.headers.emplace_back("Location", "/login");
        return reply;
      }
      return jsonError(401, "log in first", post ? "a POST without a session" : "");
    }
  }
  if (route->needsSession && post) {
    // Session-bound POSTs need the token sessionInfo handed out: the session's own, or openCsrf_
    // while open. /api/login needs none, having no session yet, but must still pass the Origin
    // check.
    const std::string& csrf = open() ? openCsrf_ : sessions_[call.session].csrf;
    if (!sameToken(request.csrf, csrf))
      return jsonError(403, "forbidden", "a POST without the page's token");
  }
  // Set before the action runs, since pageFile reads the file name from call.
  call.file = route->file;
  return (this->*route->action)(call);
}

RouteOutcome WebRouter::pageFile(const Call& call) { return staticFile(call.file); }

// A login page is of no use while open() holds, so the page itself is shown.
RouteOutcome WebRouter::loginPage(const Call&) {
  if (!open()) return staticFile("login.html");
  WebReply reply = webAnswer(303, "text/plain; charset=utf-8", "");
  reply.headers.emplace_back("Location", "/");
  return reply;
}

// The page learns here the token to send as X-CSRF-Token, and whether a password is in use.
RouteOutcome WebRouter::sessionInfo(const Call& call) {
  QJsonObject object{{QStringLiteral("csrf"),
                      QString::fromStdString(open() ? openCsrf_ : sessions_[call.session].csrf)},
                     {QStringLiteral("password"), !open()}};
  return webAnswer(200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

RouteOutcome WebRouter::status(const Call&) {
  // Without a status source, a default MonitorStatus is reported.
  return webAnswer(200, "application/json", statusJson(status_ ? status_() : MonitorStatus{}));
}

RouteOutcome WebRouter::events(const Call& call) { return OpenEvents{call.session}; }

RouteOutcome WebRouter::record(const Call& call) {
  // The state asked for, never a toggle: two pages, or a page and the tray, that each show the
  // state they saw last never undo each other.
  QByteArray on;
  if (!startsWithText(call.request.contentType, "application/x-www-form-urlencoded") ||
      !formField(call.request.body, "on", &on) || (on != "1" && on != "0"))
    return jsonError(400, "on=1 or on=0 wanted as a form");
  return PressRecord{on == "1"};
}

RouteOutcome WebRouter::stream(const Call& call) { return OpenStream{call.session, false}; }

RouteOutcome WebRouter::picture(const Call& call) { return OpenStream{call.session, true}; }

RouteOutcome WebRouter::days(const Call&) {
  // The router reads nothing itself: the caller runs the lambda against the library, and captured
  // values keep it independent of the request.
  return LibraryRead{[](WebLibrary& library) { return library.days(); }};
}

RouteOutcome WebRouter::alarms(const Call& call) {
  std::string text;
  // Ten characters, then an ISO date, so "2026-12-14" passes while "2026-2-3" or an invalid date
  // is 400.
  if (!queryField(call.query, "day", &text) || text.size() != 10)
    return jsonError(400, "day=YYYY-MM-DD wanted");
  const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
  if (!day.isValid()) return jsonError(400, "day=YYYY-MM-DD wanted");
  return LibraryRead{[day](WebLibrary& library) { return library.alarms(day); }};
}

RouteOutcome WebRouter::episodes(const Call& call) {
  static const char* const kWanted = "day=YYYY-MM-DD wanted, before=R (R >= 1) when given";
  std::string text, beforeText;
  if (!queryField(call.query, "day", &text) || text.size() != 10) return jsonError(400, kWanted);
  const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
  std::int64_t before = 0;
  // The leading '&' finds "before=" at the query's start too. When present, it must be given once,
  // as digits, and be at least 1; "before=0" is 400. When absent, before stays 0, meaning from the
  // newest.
  const bool paged = ("&" + call.query).find("&before=") != std::string::npos;
  if (!day.isValid() || (paged && (!queryField(call.query, "before", &beforeText) ||
                                   !parseCount(beforeText, &before) || before < 1)))
    return jsonError(400, kWanted);
  return LibraryRead{[day, before](WebLibrary& library) { return library.episodes(day, before); }};
}

RouteOutcome WebRouter::span(const Call& call) {
  std::string fromText, toText;
  std::int64_t from = 0, to = 0;
  // from=0 passes here; the library starts from record 1.
  if (!queryField(call.query, "from", &fromText) || !queryField(call.query, "to", &toText) ||
      !parseCount(fromText, &from) || !parseCount(toText, &to) || from > to)
    return jsonError(400, "from=N&to=M wanted, N <= M");
  return LibraryRead{[from, to](WebLibrary& library) { return library.span(from, to); }};
}

RouteOutcome WebRouter::storedPicture(const Call& call) {
  return LibraryRead{
      [record = call.record](WebLibrary& library) { return library.picture(record); }};
}

RouteOutcome WebRouter::thumbnail(const Call& call) {
  return LibraryRead{
      [record = call.record](WebLibrary& library) { return library.thumbnail(record); }};
}

RouteOutcome WebRouter::login(const Call& call) {
  const WebRequest& request = call.request;
  // With no password, logging in always succeeds.
  if (open()) return webAnswer(200, "application/json", R"({"ok":true})");
  QByteArray password;
  if (!startsWithText(request.contentType, "application/x-www-form-urlencoded") ||
      !formField(request.body, "password", &password))
    return jsonError(400, "password=... wanted as a form", "a login without a password field");
  const std::int64_t t = now();
  const auto wait = [](std::int64_t waitMs, const char* why) {
    WebReply reply = jsonError(429, "too many wrong passwords: wait", why);
    // Whole seconds rounded up: 1500 ms gives 2, and 1 ms gives 1.
    reply.headers.emplace_back("Retry-After", std::to_string((waitMs + 999) / 1000));
    return reply;
  };
  const std::string key = addressKey(request.client);
  auto found = failures_.find(key);
  if (found != failures_.end()) {
    const Failures& f = found->second;
    // One check at a time per address; a second attempt meanwhile waits a second.
    if (f.checking) return wait(1000, "login attempts too fast");
    // After kFreeFailures wrong passwords, each further attempt waits kThrottleMs from the last
    // failure.
    if (f.count >= kFreeFailures && t - f.lastMs < kThrottleMs)
      return wait(kThrottleMs - (t - f.lastMs), "login attempts too fast");
  }
  // With the shared budget spent by failures from every address, checks are paced to one per
  // kSpentBudgetPaceMs.
  if (budgetNow() < 1 && t - lastCheckMs_ < kSpentBudgetPaceMs)
    return wait(kSpentBudgetPaceMs - (t - lastCheckMs_), "logins too many from everywhere");
  if (waitingChecks_ >= kMaxWaitingChecks) {
    WebReply reply = jsonError(503, "busy: try again", "too many logins at once");
    reply.headers.emplace_back("Retry-After", "1");
    return reply;
  }
  if (found == failures_.end()) {
    // The table of addresses is capped at kMaxThrottled: expired entries go first, then the one
    // idle longest. When every entry is being checked, the login is refused with 503.
    if (failures_.size() >= kMaxThrottled) sweep();
    if (failures_.size() >= kMaxThrottled) {
      // Forget the address idle longest; an address being checked stays.
      auto oldest = failures_.end();
      for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (!it->second.checking &&
            (oldest == failures_.end() || it->second.lastMs < oldest->second.lastMs))
          oldest = it;
      if (oldest == failures_.end()) return jsonError(503, "busy", "too many logins at once");
      failures_.erase(oldest);
    }
    found = failures_.emplace(key, Failures{}).first;
    found->second.lastMs = t;
  }
  // Each CheckPassword returned here must be answered by one finishLogin, which clears the flag
  // and the count.
  found->second.checking = true;
  ++waitingChecks_;
  lastCheckMs_ = t;
  return CheckPassword{password};
}

WebReply WebRouter::finishLogin(const WebRequest& request, bool right) {
  const std::int64_t t = now();
  const std::string key = addressKey(request.client);
  auto found = failures_.find(key);
  if (waitingChecks_ > 0) --waitingChecks_;
  if (right) {
    if (found != failures_.end()) failures_.erase(found);
    // At kMaxSessions, the least recently used session makes room.
    if (sessions_.size() >= kMaxSessions) {
      auto oldest = std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const auto& a, const auto& b) { return a.second.usedMs < b.second.usedMs; });
      sessions_.erase(oldest);
    }
    const std::string token = randomToken();
    // The cookie gets the token; the map keeps only its hash, with its own CSRF token and the
    // login time as both creation and last use.
    sessions_[sessionKey(token)] = Session{randomToken(), t, t};
    // The login form sent before its script ran (a slow phone) goes on to the page itself.
    WebReply reply = sameText(request.fetchMode, "navigate")
                         ? webAnswer(303, "text/plain; charset=utf-8", "")
                         : webAnswer(200, "application/json", R"({"ok":true})");
    if (reply.status == 303) reply.headers.emplace_back("Location", "/");
    // Max-Age is the session's whole life in seconds, so the browser drops the cookie when the
    // server does.
    reply.headers.emplace_back("Set-Cookie", cookieName(request.tls) + "=" + token +
                                                 "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
                                                 std::to_string(kSessionMs / 1000) +
                                                 cookieSecure(request.tls));
    return reply;
  }
  // A fresh entry when none is found, so the failure is still counted.
  if (found == failures_.end()) found = failures_.emplace(key, Failures{}).first;
  // Each wrong password spends one unit of the shared budget, never below zero.
  budget_ = std::max(0.0, budgetNow() - 1);
  found->second.checking = false;
  found->second.count += 1;
  found->second.lastMs = t;
  return jsonError(401, "wrong password", "a wrong password");
}

RouteOutcome WebRouter::logout(const Call& call) {
  const WebRequest& request = call.request;
  if (!call.session.empty()) sessions_.erase(call.session);
  WebReply reply = webAnswer(200, "application/json", R"({"ok":true})");
  // Max-Age=0 makes the browser delete the cookie; while open() holds, no cookie was set.
  if (!open())
    reply.headers.emplace_back("Set-Cookie", cookieName(request.tls) +
                                                 "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
                                                 cookieSecure(request.tls));
  return reply;
}

QByteArray WebRouter::statusJson(const MonitorStatus& status) {
  static const char* const states[] = {"waiting", "watching", "recording", "lost"};
  QJsonObject object;
  // The state's numeric value indexes the four names, in the order given.
  object[QStringLiteral("state")] = QString::fromLatin1(states[int(status.state)]);
  object[QStringLiteral("reason")] = status.reason;
  object[QStringLiteral("strength")] = status.strength;
  object[QStringLiteral("lastAlarm")] =
      status.lastAlarmMs > 0 ? QJsonValue(QDateTime::fromMSecsSinceEpoch(status.lastAlarmMs)
                                              .toLocalTime()
                                              .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
                             : QJsonValue(QJsonValue::Null);
  // A negative freeBytes is reported as null.
  object[QStringLiteral("freeBytes")] =
      status.freeBytes >= 0 ? QJsonValue(qint64(status.freeBytes)) : QJsonValue(QJsonValue::Null);
  object[QStringLiteral("recordingRows")] = qint64(status.recordingRows);
  object[QStringLiteral("recordingSeconds")] = status.recordingSeconds;
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray WebRouter::recordJson(const RecordOutcome& outcome) {
  QJsonObject object{{QStringLiteral("recording"), outcome.recording},
                     {QStringLiteral("message"), outcome.message}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace movarix
