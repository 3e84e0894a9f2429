#pragma once
// What the page's connections share with the server, on the server's thread: the router, the
// viewers, the monitor, the refusal log, and the slow work handed to threads of its own (the
// password checks on one, the recording's reads on another), whose answers come back to the
// server's thread.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sources/picture_feed.h"
#include "web/monitor_link.h"
#include "web/web_library.h"
#include "web/web_router.h"
#include "web/web_server.h"
#include "web/web_viewers.h"

namespace movarix {

// At most this many connections at once: two a tab (pictures and events) for a handful of tabs
// and phones, and a bound on what clients can make the monitor hold.
constexpr int kMaxConnections = 32;
// Connections from one client address (WebRouter::addressKey) that carry no session, at once:
// a browser opens at most six to one host.
constexpr int kMaxPerAddress = 6;
// Places only connections carrying a session take, so that the owner is served while
// strangers fill the rest.
constexpr int kKeptForSessions = 8;

// Who holds the connections' places (the server's thread). A connection is pending until its
// first request is read; then the owner's (its request carried a session) or a stranger's.
class ConnectionPlaces {
 public:
  enum class Standing { Refused, Pending, Stranger, Owner };
  // At accept: Pending, or Refused when key has kMaxPerAddress connections pending already.
  Standing admit(const std::string& key);
  // After each request: whether it may be answered; a stranger's is not when key holds
  // kMaxPerAddress strangers' places, or strangers hold all but the kept ones.
  bool settle(Standing& standing, const std::string& key, bool session);
  void leave(Standing standing, const std::string& key);

 private:
  std::map<std::string, int> pending_;
  std::map<std::string, int> strangers_;
  int strangerTotal_ = 0;
};

// A connection as the server sees it, whatever its stream (plain or TLS).
class Connection : public Viewer {
 public:
  // The answer to the request read last, when it came from elsewhere (the library, the
  // password check, the window).
  virtual void answer(WebReply reply) = 0;
  virtual void recordDone(RecordOutcome outcome) = 0;
};

class ServerCore {
 public:
  ServerCore(const WebServerOptions& options, MonitorLink& monitor, PictureFeed& pictures,
             WebLibrary& library);
  virtual ~ServerCore() = default;

  const WebServerOptions& options() const { return options_; }
  std::chrono::milliseconds requestDeadline() const {
    return std::chrono::milliseconds(options_.requestDeadlineMs);
  }
  std::chrono::milliseconds writeDeadline() const {
    return std::chrono::milliseconds(options_.writeDeadlineMs);
  }
  WebRouter& router() { return *router_; }
  ConnectionPlaces& places() { return places_; }
  ViewerRegistry& viewers() { return viewers_; }
  PictureFeed& pictures() { return pictures_; }

  void logRefusal(const std::string& client, const std::string& why);
  // The status as an event, fresh.
  std::string statusEvent();

  // The slow calls, on threads of their own; the answer comes back on the server's thread.
  void checkPassword(std::shared_ptr<Connection> connection, WebRequest request,
                     QByteArray password);
  void askLibrary(std::shared_ptr<Connection> connection, LibraryRead read);
  void setRecording(const std::shared_ptr<Connection>& connection, bool on);

  // Any thread.
  void publishEvent(const QByteArray& name, const QByteArray& json);

 protected:
  // Once a second: viewers whose session ended are closed, and the event viewers hear of a
  // changed status (and a comment now and then, to keep their connection open).
  void tick();

  struct Gate {
    std::mutex mutex;
    boost::asio::io_context* io = nullptr;
  };

  WebServerOptions options_;
  MonitorLink& monitor_;
  PictureFeed& pictures_;
  WebLibrary& library_;
  std::unique_ptr<boost::asio::io_context> io_;
  // Password checks (Argon2id, most of a second each) and the recording's reads each have a
  // thread, so that an attack on the login holds back no read of the owner's.
  std::unique_ptr<boost::asio::thread_pool> logins_;
  std::unique_ptr<boost::asio::thread_pool> reads_;
  std::optional<WebRouter> router_;
  std::optional<boost::asio::steady_timer> ticker_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<bool> stopping_{false};
  RefusalLog refusals_;
  // Logins are logged as refusals are, at most once a minute an address, counted apart.
  RefusalLog loginLog_;
  ConnectionPlaces places_;
  ViewerRegistry viewers_;
  int ticks_ = 0;
};

}  // namespace movarix
