#pragma once
// The page served by the running program: the live picture, the alarms, the recordings and the
// record button, behind a password. It runs on threads of its own and never waits for the
// window's thread. (Declared here as the wing's contract; the server's own file fills it in.)

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <memory>

#include "sources/picture_feed.h"
#include "web/monitor_link.h"
#include "web/web_library.h"

namespace movarix {

struct WebServerOptions {
  QHostAddress address = QHostAddress::LocalHost;
  quint16 port = 0;  // 0: any free port (tests)
  // The stored hash of the page's password (see password.h); empty: no password, which only a
  // loopback address allows: the page is then open to this machine's own users.
  QByteArray passwordHash;
  // Names beyond this machine's addresses and "localhost" that a request's Host may give (the
  // name a phone reaches the monitor by; setting webHost): "monitor.home.arpa". Any other Host
  // is refused.
  QStringList hostNames;
  // Both set: HTTPS with this certificate chain and key (PEM files).
  QString certificateFile;
  QString keyFile;
  // A request must arrive whole within requestDeadlineMs of its first byte being awaited (a
  // slowloris is closed); a write a viewer does not take within writeDeadlineMs closes it.
  // Tests shorten them.
  int requestDeadlineMs = 10000;
  int writeDeadlineMs = 10000;
};

class WebServer : public EventSink {
 public:
  WebServer(WebServerOptions options, MonitorLink& monitor, PictureFeed& pictures,
            WebLibrary& library);
  ~WebServer() override;  // stops
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens and starts the server's threads. false, with the reason in *error, when it cannot
  // (the port taken, a certificate that does not load, no password for an address beyond
  // loopback, a password hash too weak).
  bool start(QString* error);
  // Closes every connection and joins the threads; returns within a second.
  void stop();
  // The port listened on (the one chosen for port 0); 0 before start().
  quint16 port() const;
  // "http://127.0.0.1:8080/" or "https://..."
  QString address() const;

  // Plain HTTP on an address beyond loopback: the password and the pictures cross the network
  // readable (the caller says so in one line).
  bool plainBeyondLoopback() const;
  // The picture stream's viewers now (any thread).
  int streamViewers() const;

  // name: lowercase letters ("alarm", "recording", "camera"); json: one object, at most 8 KiB.
  void publishEvent(const QByteArray& name, const QByteArray& json) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movarix
