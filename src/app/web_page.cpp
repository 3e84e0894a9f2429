/*
 * Turns the web settings into a go or no-go plan with messages, then runs the page's server while
 * the window lives. parseWebAddress splits "[ADDRESS:]PORT"; planWebPage checks the address, host
 * names, password hash, HTTPS files and exposure in that order, and stops at the first refusal.
 * WebPage builds a recording library and a server over it, and registers the server in the shared
 * context only after it listens. stop unregisters it before stopping the server, and the
 * destructor calls stop.
 */
#include "app/web_page.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "app/monitor_window.h"
#include "recording/recording_store.h"
#include "web/password.h"

namespace movarix {

std::optional<WebAddress> parseWebAddress(const QString& text, QString* why) {
  const QString t = text.trimmed();
  QString host;
  QString port = t;
  // The last colon splits the text, so "[::1]:8080" gives host "[::1]" and port "8080", while
  // "8080" alone has no colon and keeps an empty host.
  const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    host = t.left(colon);
    port = t.mid(colon + 1);
    // An IPv6 address comes in brackets, so that its own colons are told from the port's.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
      host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
      if (why) *why = QStringLiteral("an IPv6 address goes in brackets: [ADDRESS]:PORT");
      return std::nullopt;
    }
  }
  bool ok = false;
  // A non-number, an empty port or one that overflows leaves ok false; 0 and 70000 parse but fall
  // outside 1 to 65535.
  const uint number = port.toUInt(&ok, 10);
  if (!ok || number < 1 || number > 65535) {
    if (why) *why = QStringLiteral("the port is not a whole number from 1 to 65535");
    return std::nullopt;
  }
  WebAddress a;
  a.port = static_cast<quint16>(number);
  // An empty host (a port alone) and "localhost" in any case both give the IPv4 loopback address.
  if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
    a.address = QHostAddress(QHostAddress::LocalHost);
    return a;
  }
  // Addresses only: a name would need a lookup, and could name another machine tomorrow.
  if (!a.address.setAddress(host)) {
    if (why) *why = QStringLiteral("\"%1\" is not an IP address").arg(host);
    return std::nullopt;
  }
  return a;
}

WebPlan planWebPage(const Settings& settings, const QString& settingsPath) {
  WebPlan plan;
  // An empty web setting means the page is simply off: no lines, nothing to warn about.
  if (settings.web.isEmpty()) return plan;
  QString why;
  const std::optional<WebAddress> address = parseWebAddress(settings.web, &why);
  if (!address) {
    plan.lines
        << QStringLiteral("movarix: web \"%1\": %2; the page stays off").arg(settings.web, why);
    return plan;
  }
  plan.options.address = address->address;
  plan.options.port = address->port;
  plan.options.passwordHash = settings.webPasswordHash;
  // Empty items between commas are skipped, so "a.example,,b.example" yields two names, each
  // trimmed before it is checked and stored.
  for (const QString& name : settings.webHost.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    // A host name as RFC 1123 writes it; anything else could never match a Host header.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));
    if (!hostName.match(name.trimmed()).hasMatch()) {
      plan.lines << QStringLiteral("movarix: webHost \"%1\" is not a host name; the page stays off")
                        .arg(name.trimmed());
      return plan;
    }
    plan.options.hostNames << name.trimmed();
  }
  const bool beyond = !address->address.isLoopback();
  const QString shown = address->address.protocol() == QAbstractSocket::IPv6Protocol
                            ? QLatin1Char('[') + address->address.toString() + QLatin1Char(']')
                            : address->address.toString();
  // A stored hash is checked even for a loopback page, so a damaged or weak one never silently
  // turns into no password.
  if (!settings.webPasswordHash.isEmpty() && !passwordHashAcceptable(settings.webPasswordHash)) {
    plan.lines << QStringLiteral(
                      "movarix: the page's password in %1 (webPasswordHash) is not a hash this "
                      "program accepts, or one too weak; set it again with movarix "
                      "--web-password; the page stays off")
                      .arg(settingsPath);
    return plan;
  }
  if (beyond && settings.webPasswordHash.isEmpty()) {
    plan.lines << QStringLiteral(
                      "movarix: the page would listen on %1, beyond this computer, and no "
                      "password is set (movarix --web-password); the page stays off")
                      .arg(shown);
    return plan;
  }
  // A certificate without its key, or a key without its certificate, is refused rather than
  // silently served over HTTP.
  if (settings.webCertificate.isEmpty() != settings.webKey.isEmpty()) {
    plan.lines << QStringLiteral(
        "movarix: HTTPS needs both webCertificate and webKey (PEM files); the page stays off");
    return plan;
  }
  plan.options.certificateFile = settings.webCertificate;
  plan.options.keyFile = settings.webKey;
  // Plain HTTP beyond this computer only warns: the plan still comes out on.
  if (beyond && settings.webCertificate.isEmpty()) {
    plan.lines << QStringLiteral(
                      "movarix: warning: the page on %1 is plain HTTP: the password and the "
                      "pictures cross the network readable by anyone on the way (set "
                      "webCertificate and webKey for HTTPS)")
                      .arg(shown);
  }
  plan.on = true;
  return plan;
}

// library_ is declared before server_, so it is built first and destroyed last; the server keeps a
// reference to *library_.
WebPage::WebPage(AppContext& ctx, MonitorWindow& window, WebServerOptions options)
    : ctx_(ctx),
      // The same database the recording writes, read on connections of the library's own.
      library_(makeRecordingLibrary(dbPathFor(ctx.services.dataDir), ctx.pageEpisodeGapMs)),
      server_(std::make_unique<WebServer>(std::move(options), window.link(), ctx.pictures,
                                          *library_)) {}

WebPage::~WebPage() { stop(); }

bool WebPage::start(QString* error) {
  // The server is registered only once it listens, so a failed start leaves ctx_.page as it was.
  if (!server_->start(error)) return false;
  // The page hears the monitor's events through the one registry of outlets.
  ctx_.page = server_.get();
  return true;
}

void WebPage::stop() {
  // The slot is cleared only while it still names this server, so another outlet put there since
  // is kept.
  if (ctx_.page == server_.get()) ctx_.page = nullptr;
  server_->stop();
}

QString WebPage::address() const { return server_->address(); }

}  // namespace movarix
