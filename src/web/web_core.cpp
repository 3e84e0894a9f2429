/*
 * Manages the page server's shared state on its thread: connection places, the refusal log, the
 * periodic tick, and hand-offs of slow work. Connections take a place with admit at accept, settle
 * it after each request and free it with leave. Password checks run on logins_ and library reads
 * on reads_, and each result is posted back to io_ for the connection to answer. Record outcomes
 * and published events may come from any thread, so they reach io_ only through gate_, whose mutex
 * guards a pointer that may be null.
 */
#include "web/web_core.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "web/password.h"

namespace movarix {

namespace net = boost::asio;

namespace {

// A comment on the event stream this often keeps proxies and the browser from closing it.
constexpr int kKeepAliveTicks = 15;
// The longest event a part of the program may publish.
constexpr qsizetype kMaxEventBytes = 8 * 1024;

}  // namespace

ServerCore::ServerCore(const WebServerOptions& options, MonitorLink& monitor, PictureFeed& pictures,
                       WebLibrary& library)
    : options_(options),
      monitor_(monitor),
      pictures_(pictures),
      library_(library),
      viewers_(pictures) {}

// operator[] creates a zero count for a new key. A Refused connection is never counted, so its
// leave later changes nothing.
ConnectionPlaces::Standing ConnectionPlaces::admit(const std::string& key) {
  int& pending = pending_[key];
  if (pending >= kMaxPerAddress) return Standing::Refused;
  ++pending;
  return Standing::Pending;
}

// Owners are never counted, so a session only upgrades a Stranger. Its stranger place is freed
// first.
bool ConnectionPlaces::settle(Standing& standing, const std::string& key, bool session) {
  if (standing == Standing::Owner || standing == Standing::Stranger) {
    if (session && standing == Standing::Stranger) {
      leave(standing, key);
      standing = Standing::Owner;
    }
    return true;
  }
  // A Refused connection is never answered, whatever its request carries.
  if (standing != Standing::Pending) return false;
  if (!session) {
    auto found = strangers_.find(key);
    const int held = found == strangers_.end() ? 0 : found->second;
    // Strangers share at most 32 - 8 = 24 places in all, and at most 6 per key. The other 8 stay
    // for session holders.
    if (held >= kMaxPerAddress || strangerTotal_ >= kMaxConnections - kKeptForSessions)
      return false;
  }
  // The pending count is freed only once the connection is accepted. A refusal leaves it pending
  // until the connection's leave.
  leave(standing, key);
  standing = session ? Standing::Owner : Standing::Stranger;
  if (!session) {
    ++strangers_[key];
    ++strangerTotal_;
  }
  return true;
}

// Counts that reach zero are erased, so the maps hold only keys with live connections.
void ConnectionPlaces::leave(Standing standing, const std::string& key) {
  std::map<std::string, int>* counts = standing == Standing::Pending    ? &pending_
                                       : standing == Standing::Stranger ? &strangers_
                                                                        : nullptr;
  if (!counts) return;
  auto found = counts->find(key);
  if (found == counts->end()) return;
  if (--found->second <= 0) counts->erase(found);
  if (standing == Standing::Stranger) --strangerTotal_;
}

void ServerCore::logRefusal(const std::string& client, const std::string& why) {
  if (refusals_.take(client))
    std::fprintf(stderr, "movarix: the page refused %s: %s\n", client.c_str(), why.c_str());
}

std::string ServerCore::statusEvent() {
  return "event: status\ndata: " + WebRouter::statusJson(monitor_.status()).toStdString() + "\n\n";
}

void ServerCore::checkPassword(std::shared_ptr<Connection> connection, WebRequest request,
                               QByteArray password) {
  net::post(*logins_, [this, connection = std::move(connection), request = std::move(request),
                       password = std::move(password)]() mutable {
    // Once stopping_ is set, the check fails without hashing. The shared_ptr keeps the connection
    // alive until the answer is posted back.
    const bool right = !stopping_ && verifyPassword(options_.passwordHash, password);
    net::post(*io_,
              [this, connection = std::move(connection), request = std::move(request), right] {
                if (right && loginLog_.take(request.client))
                  std::fprintf(stderr, "movarix: the page let %s in\n", request.client.c_str());
                connection->answer(router_->finishLogin(request, right));
              });
  });
}

void ServerCore::askLibrary(std::shared_ptr<Connection> connection, LibraryRead read) {
  net::post(*reads_, [this, connection = std::move(connection), read = std::move(read)]() mutable {
    // While stopping, nothing is posted back, so the connection never gets an answer.
    if (stopping_) return;
    WebAnswer answer = read.ask(library_);
    net::post(*io_, [connection = std::move(connection), answer = std::move(answer)] {
      connection->answer(webAnswer(answer.status, answer.contentType, answer.body));
    });
  });
}

void ServerCore::setRecording(const std::shared_ptr<Connection>& connection, bool on) {
  std::weak_ptr<Connection> weak = connection;
  // The monitor may call back on any thread. The gate's mutex and null io stop a post after
  // shutdown. The weak_ptr lets a closed connection go.
  monitor_.setRecording(on, [gate = gate_, weak](RecordOutcome outcome) {
    std::lock_guard lock(gate->mutex);
    if (!gate->io) return;
    // Only the server's thread touches the connection, and only while it lasts.
    net::post(*gate->io, [weak, outcome = std::move(outcome)] {
      if (auto connection = weak.lock()) connection->recordDone(outcome);
    });
  });
}

void ServerCore::publishEvent(const QByteArray& name, const QByteArray& json) {
  // Names must be 1 to 32 lowercase letters. CR and LF are turned into spaces so the JSON stays on
  // one data line of the event stream.
  if (name.isEmpty() || name.size() > 32 || json.size() > kMaxEventBytes) return;
  for (char c : name)
    if (c < 'a' || c > 'z') return;
  QByteArray data = json;
  data.replace('\r', ' ').replace('\n', ' ');
  std::string text = "event: " + name.toStdString() + "\ndata: " + data.toStdString() + "\n\n";
  std::lock_guard lock(gate_->mutex);
  if (!gate_->io) return;
  net::post(*gate_->io, [this, text = std::move(text)] { viewers_.broadcast(text); });
}

// Runs once a second and reschedules itself until its wait fails, for example when cancelled.
// Sessions are swept every 60 ticks. The status is broadcast only when it differs from the last
// one sent.
void ServerCore::tick() {
  viewers_.closeEnded(
      [this](const std::string& session) { return router_->sessionLasts(session); });
  if (++ticks_ % 60 == 0) router_->sweep();
  if (viewers_.hasEvents()) {
    std::string event = statusEvent();
    if (event != viewers_.lastStatus()) {
      viewers_.lastStatus() = std::move(event);
      viewers_.broadcast(viewers_.lastStatus());
    }
    if (ticks_ % kKeepAliveTicks == 0) viewers_.broadcast(": still here\n\n");
  }
  ticker_->expires_after(std::chrono::seconds(1));
  ticker_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) tick();
  });
}

}  // namespace movarix
