#pragma once
// The page served by the running program, as the program starts and ends it: its address and
// password checked against the settings (what may listen where), then the server over the
// monitor window, the pictures' feed, the recording and the monitor's events. User-interface
// thread.

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/settings.h"
#include "web/web_server.h"

namespace movarix {

class MonitorWindow;

struct WebAddress {
  QHostAddress address;
  quint16 port = 0;
};

// "[ADDRESS:]PORT": a port alone listens on 127.0.0.1; an address is IPv4, "[IPv6]", or
// "localhost". Empty optional, with the reason in *why, for anything else (a port outside 1 to
// 65535, a host name).
std::optional<WebAddress> parseWebAddress(const QString& text, QString* why);

// What the settings allow: the page on (with the server's options), or off. lines says why it
// stays off, or warns (plain HTTP beyond this computer), one line each for standard error.
struct WebPlan {
  bool on = false;
  WebServerOptions options;
  QStringList lines;
};
// settingsPath names the file in the lines.
WebPlan planWebPage(const Settings& settings, const QString& settingsPath);

// The page while it runs: started after the monitor window exists, stopped before it goes.
class WebPage {
 public:
  // ctx and window must outlive the page.
  WebPage(AppContext& ctx, MonitorWindow& window, WebServerOptions options);
  ~WebPage();  // stops
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Listens; false with the reason in *error when it cannot.
  bool start(QString* error);
  // Ends every connection and stops hearing the monitor's events.
  void stop();
  // "http://127.0.0.1:8080/"; empty before start().
  QString address() const;

 private:
  AppContext& ctx_;
  std::unique_ptr<WebLibrary> library_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace movarix
