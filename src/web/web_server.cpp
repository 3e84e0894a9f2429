// The page's server: Boost.Beast over Boost.Asio (Debian's 1.74, header-only), TLS through
// Asio's OpenSSL streams.
//
// Why Beast: a request must arrive whole within 10 s or be closed (slowloris). beast's
// tcp_stream::expires_after bounds a whole logical operation, so one deadline set before
// http::async_read covers every read of the header and the body however slowly the bytes
// trickle (boost/beast/core/basic_stream.hpp: "the timeout applies to all of the intermediate
// asynchronous operations"), and http::request_parser refuses a header or a body past
// header_limit / body_limit before keeping it. libmicrohttpd 0.9.75's connection timeout is a
// time of inactivity that each received byte restarts, so a request trickled a byte at a time
// stays open (its manual: "seconds of inactivity"); Qt HttpServer 6.4 is a technical preview
// that reads headers without a limit. tests/web/server_limits_test.cpp trickles a byte every
// 100 ms against a 1 s deadline and sees the connection closed.
// Beast is slow to compile, so it stays in this file; what is answered is decided in
// web_router.cpp, which needs no socket.
//
// One thread runs the sockets (one io_context, so no handler runs beside another); a second
// one checks passwords (Argon2id, most of a second) and asks the recording library, so that
// neither holds back a picture.

#include "web/web_server.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "web/password.h"
#include "web/web_http.h"
#include "web/web_router.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The page's files are compiled into the web library; a static library's resources are
// registered only when named.
static void registerPageResources() { Q_INIT_RESOURCE(page); }

namespace movarix {

namespace {

// At most this many connections at once: two a tab (pictures and events) for a handful of tabs
// and phones, and a bound on what clients can make the monitor hold.
constexpr int kMaxConnections = 32;
// Connections past the limit being told 503 at once; past these, closed without an answer.
constexpr int kMaxRefusing = 32;
// Room for a whole header and body at the limits; the parser refuses them before this fills.
constexpr std::size_t kReadBufferBytes = kMaxHeaderBytes + kMaxBodyBytes + 4096;
// After a refusal the server stops sending but reads on a little (RFC 9112 section 9.6), so
// that the client reads the refusal before the connection resets.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024;
// The events a page has not yet taken, at most; a page further behind is closed and, being an
// EventSource, connects again.
constexpr std::size_t kMaxEventBacklog = 64 * 1024;
constexpr std::size_t kMaxEventBytes = 8 * 1024;
// A comment on the event stream this often keeps proxies and the browser from closing it.
constexpr int kKeepAliveTicks = 15;
// How long a press of record waits for the window's answer.
constexpr auto kRecordWait = std::chrono::seconds(10);
// After an accept fails (out of file handles), wait this long before accepting again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr char kBoundary[] = "movarixframe";

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool isParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category();
}

void configure(http::request_parser<http::string_body>& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.body_limit(std::uint64_t(kMaxBodyBytes));
}

WebRequest toWebRequest(const http::request<http::string_body>& message, const std::string& client,
                        bool tls) {
  WebRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version();
  request.host = std::string(message[http::field::host]);
  request.origin = std::string(message[http::field::origin]);
  request.cookie = std::string(message[http::field::cookie]);
  request.csrf = std::string(message["X-CSRF-Token"]);
  request.contentType = std::string(message[http::field::content_type]);
  request.body = message.body();
  for (auto field : {http::field::host, http::field::origin, http::field::cookie})
    if (message.count(field) > 1) request.repeatedHeader = true;
  if (message.count("X-CSRF-Token") > 1) request.repeatedHeader = true;
  request.client = client;
  request.tls = tls;
  return request;
}

int refusalStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

}  // namespace

ParsedRequest parseRequestBytes(std::string_view bytes, const std::string& client, bool tls) {
  ParsedRequest parsed;
  http::request_parser<http::string_body> parser;
  configure(parser);
  beast::error_code ec;
  std::size_t used = 0;
  // Fed as the socket would feed it: whatever the parser has not taken is offered again with
  // what follows.
  while (used < bytes.size() && !parser.is_done()) {
    const std::size_t n = parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    if (ec) break;
    used += n;
    if (n == 0) break;
  }
  if (!ec && !parser.got_some()) {
    // Nothing of a request yet (no bytes, or part of a first line).
    parsed.refusal = -1;
    return parsed;
  }
  if (!ec && !parser.is_done()) {
    // The socket's end: a body delimited by the connection's close ends here.
    parser.put_eof(ec);
    if (ec == http::error::partial_message) {
      parsed.refusal = -1;
      return parsed;
    }
  }
  if (ec) {
    parsed.refusal = refusalStatus(ec);
    return parsed;
  }
  if (!parser.is_done()) {
    parsed.refusal = bytes.size() > kMaxHeaderBytes + kMaxBodyBytes ? 431 : -1;
    return parsed;
  }
  parsed.request = toWebRequest(parser.get(), client, tls);
  return parsed;
}

// What the connections share with the server, on the server's thread.
class ServerCore;

// One connection, whatever its stream (plain or TLS), as the server sees it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  // The answer to the request read last, when it came from elsewhere (the library, the
  // password check, the window).
  virtual void answer(WebReply reply) = 0;
  virtual void recordDone(RecordOutcome outcome) = 0;
  // A stream viewer: the newest picture, if newer than its last and it is not sending.
  virtual void offerPicture() = 0;
  // An event viewer: text to send after what it has.
  virtual void offerEvent(const std::string& text) = 0;
  virtual void close() = 0;

  std::string client;
  std::string session;  // a viewer's: when it ends, the viewer is closed
};

class ServerCore {
 public:
  ServerCore(const WebServerOptions& options, MonitorLink& monitor, PictureFeed& pictures,
             WebLibrary& library)
      : options_(options), monitor_(monitor), pictures_(pictures), library_(library) {}

  const WebServerOptions& options() const { return options_; }
  std::chrono::milliseconds requestDeadline() const {
    return std::chrono::milliseconds(options_.requestDeadlineMs);
  }
  std::chrono::milliseconds writeDeadline() const {
    return std::chrono::milliseconds(options_.writeDeadlineMs);
  }
  WebRouter& router() { return *router_; }
  MonitorLink& monitor() { return monitor_; }
  PictureFeed& pictures() { return pictures_; }
  const PictureFeed::Picture& current() const { return current_; }

  void logRefusal(const std::string& client, const std::string& why) {
    if (refusals_.take(client))
      std::fprintf(stderr, "movarix: the page refused %s: %s\n", client.c_str(), why.c_str());
  }

  // The status as an event, fresh.
  std::string statusEvent() {
    return "event: status\ndata: " + WebRouter::statusJson(monitor_.status()).toStdString() +
           "\n\n";
  }

  void addStream(Connection* viewer) {
    streams_.emplace(viewer, viewer->shared_from_this());
    streamCount_ = int(streams_.size());
    if (feedKey_ == 0) {
      // One subscription for every viewer; the feed's thread only posts a wake-up here, at most
      // one waiting at a time.
      feedKey_ = pictures_.subscribe([this] {
        if (!wakePending_.exchange(true)) net::post(*io_, [this] { wake(); });
      });
    }
    current_ = pictures_.latest();
  }
  // status: what the viewer hears first; the first viewer's is what all have heard.
  void addEvents(Connection* viewer, const std::string& status) {
    if (events_.empty()) lastStatus_ = status;
    events_.emplace(viewer, viewer->shared_from_this());
  }
  void forget(Connection* viewer) {
    events_.erase(viewer);
    if (streams_.erase(viewer) == 0) return;
    streamCount_ = int(streams_.size());
    // Nobody watching: a source that encodes its pictures for the page may stop.
    if (streams_.empty() && feedKey_ != 0) {
      pictures_.unsubscribe(feedKey_);
      feedKey_ = 0;
      current_ = {};
    }
  }

  void broadcast(const std::string& text) {
    for (Connection* viewer : viewers(events_))
      if (events_.count(viewer)) viewer->offerEvent(text);
  }

  // The slow calls, on the second thread; the answer comes back on this one.
  void checkPassword(std::shared_ptr<Connection> connection, WebRequest request,
                     QByteArray password) {
    net::post(*worker_, [this, connection = std::move(connection), request = std::move(request),
                         password = std::move(password)]() mutable {
      const bool right = !stopping_ && verifyPassword(options_.passwordHash, password);
      net::post(*io_, [this, connection = std::move(connection), request = std::move(request),
                       right] { connection->answer(router_->finishLogin(request, right)); });
    });
  }
  void askLibrary(std::shared_ptr<Connection> connection, WebReply call) {
    net::post(*worker_, [this, connection = std::move(connection), call]() mutable {
      if (stopping_) return;
      WebAnswer answer;
      switch (call.call) {
        case WebReply::LibraryCall::Days:
          answer = library_.days();
          break;
        case WebReply::LibraryCall::Alarms:
          answer = library_.alarms(call.day);
          break;
        case WebReply::LibraryCall::Episodes:
          answer = library_.episodes(call.day, call.from);
          break;
        case WebReply::LibraryCall::Picture:
          answer = library_.picture(call.from);
          break;
        case WebReply::LibraryCall::Thumbnail:
          answer = library_.thumbnail(call.from);
          break;
        case WebReply::LibraryCall::Span:
          answer = library_.span(call.from, call.to);
          break;
      }
      net::post(*io_, [connection = std::move(connection), answer = std::move(answer)] {
        connection->answer(webAnswer(answer.status, answer.contentType, answer.body));
      });
    });
  }
  void setRecording(const std::shared_ptr<Connection>& connection, bool on) {
    std::weak_ptr<Connection> weak = connection;
    monitor_.setRecording(on, [gate = gate_, weak](RecordOutcome outcome) {
      std::lock_guard lock(gate->mutex);
      if (!gate->io) return;
      // Only the server's thread touches the connection, and only while it lasts.
      net::post(*gate->io, [weak, outcome = std::move(outcome)] {
        if (auto connection = weak.lock()) connection->recordDone(outcome);
      });
    });
  }

  void publishEvent(const QByteArray& name, const QByteArray& json) {
    if (name.isEmpty() || name.size() > 32 || json.size() > qsizetype(kMaxEventBytes)) return;
    for (char c : name)
      if (c < 'a' || c > 'z') return;
    QByteArray data = json;
    data.replace('\r', ' ').replace('\n', ' ');
    std::string text = "event: " + name.toStdString() + "\ndata: " + data.toStdString() + "\n\n";
    std::lock_guard lock(gate_->mutex);
    if (!gate_->io) return;
    net::post(*gate_->io, [this, text = std::move(text)] { broadcast(text); });
  }

  int streamViewers() const { return streamCount_; }

 protected:
  void wake() {
    wakePending_ = false;
    if (feedKey_ == 0) return;
    current_ = pictures_.latest();
    for (Connection* viewer : viewers(streams_))
      if (streams_.count(viewer)) viewer->offerPicture();
  }

  // Once a second: viewers whose session ended are closed, and the event viewers hear of a
  // changed status (and a comment now and then, to keep their connection open).
  void tick() {
    std::vector<Connection*> ended;
    for (auto* set : {&streams_, &events_})
      for (const auto& [viewer, held] : *set)
        if (!router_->sessionLasts(viewer->session)) ended.push_back(viewer);
    for (Connection* viewer : ended)
      if (streams_.count(viewer) || events_.count(viewer)) viewer->close();
    if (++ticks_ % 60 == 0) router_->sweep();
    if (!events_.empty()) {
      // What every event viewer has last heard (a new one hears the status on connecting).
      std::string event = statusEvent();
      if (event != lastStatus_) {
        lastStatus_ = std::move(event);
        broadcast(lastStatus_);
      }
      if (ticks_ % kKeepAliveTicks == 0) broadcast(": still here\n\n");
    }
    ticker_->expires_after(std::chrono::seconds(1));
    ticker_->async_wait([this](const beast::error_code& ec) {
      if (!ec) tick();
    });
  }

  struct Gate {
    std::mutex mutex;
    net::io_context* io = nullptr;
  };

  WebServerOptions options_;
  MonitorLink& monitor_;
  PictureFeed& pictures_;
  WebLibrary& library_;
  std::unique_ptr<net::io_context> io_;
  std::unique_ptr<net::thread_pool> worker_;
  std::optional<WebRouter> router_;
  std::optional<net::steady_timer> ticker_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<bool> stopping_{false};
  RefusalLog refusals_;
  // The viewers, held here between their writes (no operation of theirs is pending then).
  using Viewers = std::map<Connection*, std::shared_ptr<Connection>>;
  static std::vector<Connection*> viewers(const Viewers& set) {
    std::vector<Connection*> list;
    list.reserve(set.size());
    for (const auto& entry : set) list.push_back(entry.first);
    return list;
  }
  Viewers streams_;
  Viewers events_;
  std::atomic<int> streamCount_{0};
  int feedKey_ = 0;
  std::atomic<bool> wakePending_{false};
  PictureFeed::Picture current_;
  std::string lastStatus_;
  int ticks_ = 0;
  // Connections open, and those being told 503; counted on the server's thread (and on
  // stop()'s, once that thread has ended).
  std::atomic<int> open_{0};
  std::atomic<int> refusing_{0};
};

namespace {

template <class Stream>
constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class HttpConnection : public Connection {
 public:
  // overLimit: the connection is past the limit and only hears 503.
  HttpConnection(ServerCore& server, Stream stream, std::string address, bool overLimit,
                 std::atomic<int>& counter)
      : server_(server),
        stream_(std::move(stream)),
        buffer_(kReadBufferBytes),
        recordTimer_(beast::get_lowest_layer(stream_).get_executor()),
        overLimit_(overLimit),
        counter_(counter) {
    client = std::move(address);
    ++counter_;
  }
  ~HttpConnection() override {
    server_.forget(this);
    --counter_;
  }

  void run() {
    if constexpr (kTls<Stream>) {
      lowest().expires_after(server_.requestDeadline());
      stream_.async_handshake(ssl::stream_base::server,
                              [self = self()](const beast::error_code& ec) {
                                if (ec) return self->dropped(ec, "a TLS handshake");
                                self->begin();
                              });
    } else {
      begin();
    }
  }

  void answer(WebReply reply) override {
    if (closed_) return;
    if (!reply.refusal.empty()) server_.logRefusal(client, reply.refusal);
    const int status = reply.status;
    const bool keep =
        keepAlive_ && status != 400 && status != 413 && status != 431 && status != 503;
    auto held = std::make_shared<Held>();
    held->body = reply.body;
    auto& message = held->message;
    message.result(static_cast<unsigned>(status));
    message.version(version_);
    if (!reply.contentType.isEmpty())
      message.set(http::field::content_type, reply.contentType.toStdString());
    for (const auto& [name, value] : securityHeaders()) message.set(name, value);
    message.set(http::field::cache_control, reply.noStore ? "no-store" : "no-cache");
    for (const auto& [name, value] : reply.headers) message.insert(name, value);
    message.body() = http::span_body<const char>::value_type(held->body.constData(),
                                                             std::size_t(held->body.size()));
    message.keep_alive(keep);
    message.prepare_payload();
    lowest().expires_after(server_.writeDeadline());
    http::async_write(stream_, message,
                      [self = self(), held, keep](const beast::error_code& ec, std::size_t) {
                        if (ec) return self->dropped(ec, "an answer");
                        if (keep) return self->readRequest();
                        self->finish();
                      });
  }

  void recordDone(RecordOutcome outcome) override {
    if (!awaitingRecord_) return;
    awaitingRecord_ = false;
    recordTimer_.cancel();
    answer(webAnswer(200, "application/json", WebRouter::recordJson(outcome)));
  }

  void offerPicture() override {
    if (sending_ || closed_) return;
    const PictureFeed::Picture& picture = server_.current();
    if (picture.number <= sentNumber_ || picture.jpeg.isEmpty()) return;
    sentNumber_ = picture.number;
    held_ = picture.jpeg;  // counted, not copied: every viewer sends the one buffer
    // X-Picture-Came and X-Picture-Sent are the steady clock (ns) when the source had the
    // picture and when this write began: their difference is the page's latency.
    partHeader_ =
        "--" + std::string(kBoundary) +
        "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(held_.size()) +
        "\r\nX-Picture-Came: " + std::to_string(picture.cameNs) +
        "\r\nX-Picture-Sent: " + std::to_string(steadyNs()) + "\r\n\r\n";
    const std::array<net::const_buffer, 3> buffers = {
        net::buffer(partHeader_), net::buffer(held_.constData(), std::size_t(held_.size())),
        net::buffer("\r\n", 2)};
    sending_ = true;
    lowest().expires_after(server_.writeDeadline());
    net::async_write(stream_, buffers, [self = self()](const beast::error_code& ec, std::size_t) {
      self->sending_ = false;
      self->held_ = {};
      if (ec) return self->dropped(ec, "a picture");
      self->offerPicture();
    });
  }

  void offerEvent(const std::string& text) override {
    if (closed_) return;
    if (pending_.size() + text.size() > kMaxEventBacklog) {
      server_.logRefusal(client, "an event viewer that does not read");
      return close();
    }
    pending_ += text;
    flushEvents();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    // The server's list may hold the last reference.
    const auto keep = shared_from_this();
    server_.forget(this);
    recordTimer_.cancel();
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }

 private:
  struct Held {
    QByteArray body;
    http::response<http::span_body<const char>> message;
  };

  std::shared_ptr<HttpConnection> self() {
    return std::static_pointer_cast<HttpConnection>(shared_from_this());
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if (!overLimit_) return readRequest();
    server_.logRefusal(client, "more than 32 connections");
    keepAlive_ = false;
    answer(jsonError(503, "too many connections"));
  }

  void readRequest() {
    if (closed_) return;
    parser_.emplace();
    configure(*parser_);
    // One deadline for the whole request, however its bytes trickle in.
    lowest().expires_after(server_.requestDeadline());
    http::async_read(
        stream_, buffer_, *parser_,
        [self = self()](const beast::error_code& ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(const beast::error_code& ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec == beast::error::timeout) {
      server_.logRefusal(client, "a request not whole in time");
      return close();
    }
    if (ec) {
      if (!isParseError(ec) && ec != http::error::buffer_overflow) return dropped(ec, "a request");
      keepAlive_ = false;
      const int status = refusalStatus(ec);
      const char* why = status == 431   ? "a request header too large"
                        : status == 413 ? "a request body too large"
                                        : "a request that does not parse";
      return answer(jsonError(status, why, why));
    }
    const auto& message = parser_->get();
    version_ = message.version();
    keepAlive_ = message.keep_alive();
    request_ = toWebRequest(message, client, kTls<Stream>);
    parser_.reset();
    handle(server_.router().route(request_));
  }

  void handle(WebReply reply) {
    switch (reply.action) {
      case WebReply::Action::Answer:
        return answer(std::move(reply));
      case WebReply::Action::Status:
        return answer(
            webAnswer(200, "application/json", WebRouter::statusJson(server_.monitor().status())));
      case WebReply::Action::CheckPassword:
        return server_.checkPassword(shared_from_this(), request_, reply.password);
      case WebReply::Action::PressRecord:
        awaitingRecord_ = true;
        recordTimer_.expires_after(kRecordWait);
        recordTimer_.async_wait([self = self()](const beast::error_code& ec) {
          if (ec || !self->awaitingRecord_) return;
          self->awaitingRecord_ = false;
          self->answer(jsonError(504, "the monitor did not answer"));
        });
        return server_.setRecording(shared_from_this(), reply.recordOn);
      case WebReply::Action::Picture: {
        PictureFeed::Picture picture = server_.pictures().latest();
        if (picture.jpeg.isEmpty()) return answer(jsonError(503, "no picture yet"));
        return answer(webAnswer(200, "image/jpeg", picture.jpeg));
      }
      case WebReply::Action::Library:
        return server_.askLibrary(shared_from_this(), std::move(reply));
      case WebReply::Action::Stream:
        session = reply.session;
        return startStream();
      case WebReply::Action::Events:
        session = reply.session;
        return startEvents();
    }
  }

  // The header of an answer that lasts: no length, its end is the connection's.
  std::string lastingHeader(const char* contentType) const {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: ";
    text += contentType;
    text += "\r\n";
    for (const auto& [name, value] : securityHeaders()) text += name + ": " + value + "\r\n";
    text += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return text;
  }

  // A viewer's connection is read on, without a deadline, only to see it closed: a tab that
  // went away frees its place even while no picture or event comes to fail a write. Whatever
  // the client sends meanwhile is dropped.
  void watchForClose() {
    if (closed_) return;
    lowest().expires_never();
    stream_.async_read_some(net::buffer(lingerBytes_),
                            [self = self()](const beast::error_code& ec, std::size_t) {
                              if (ec) return self->close();
                              self->watchForClose();
                            });
  }

  void startStream() {
    watchForClose();
    // RFC 2046 section 5.1.1: the boundary unquoted in the type, each part after CRLF "--"
    // boundary CRLF, and (for Safari) a Content-Length in every part.
    partHeader_ = lastingHeader("multipart/x-mixed-replace;boundary=movarixframe");
    sending_ = true;
    lowest().expires_after(server_.writeDeadline());
    net::async_write(stream_, net::buffer(partHeader_),
                     [self = self()](const beast::error_code& ec, std::size_t) {
                       self->sending_ = false;
                       if (ec) return self->dropped(ec, "a stream's header");
                       self->server_.addStream(self.get());
                       self->offerPicture();
                     });
  }

  void startEvents() {
    watchForClose();
    const std::string status = server_.statusEvent();
    server_.addEvents(this, status);
    pending_ = lastingHeader("text/event-stream; charset=utf-8") + status;
    flushEvents();
  }

  void flushEvents() {
    if (sending_ || pending_.empty() || closed_) return;
    sendingText_.swap(pending_);
    pending_.clear();
    sending_ = true;
    lowest().expires_after(server_.writeDeadline());
    net::async_write(stream_, net::buffer(sendingText_),
                     [self = self()](const beast::error_code& ec, std::size_t) {
                       self->sending_ = false;
                       self->sendingText_.clear();
                       if (ec) return self->dropped(ec, "events");
                       self->flushEvents();
                     });
  }

  // The connection failed or its deadline passed while the server was sending or reading.
  void dropped(const beast::error_code& ec, const char* what) {
    if (ec == beast::error::timeout)
      server_.logRefusal(client, std::string(what) + " not taken in time");
    close();
  }

  // Ends the connection after an answer that closes it, letting the client read it first.
  void finish() {
    if (closed_) return;
    if constexpr (kTls<Stream>) {
      lowest().expires_after(kLingerTime);
      stream_.async_shutdown([self = self()](const beast::error_code&) { self->close(); });
    } else {
      beast::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
      lowest().expires_after(kLingerTime);
      linger(0);
    }
  }
  void linger(std::size_t taken) {
    if (taken > kLingerBytes) return close();
    lowest().async_read_some(net::buffer(lingerBytes_),
                             [self = self(), taken](const beast::error_code& ec, std::size_t n) {
                               if (ec) return self->close();
                               self->linger(taken + n);
                             });
  }

  ServerCore& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  WebRequest request_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  net::steady_timer recordTimer_;
  bool awaitingRecord_ = false;
  bool overLimit_;
  std::atomic<int>& counter_;
  bool closed_ = false;
  bool sending_ = false;
  std::uint64_t sentNumber_ = 0;
  QByteArray held_;
  std::string partHeader_;
  std::string pending_;
  std::string sendingText_;
  std::array<char, 4096> lingerBytes_{};
};

}  // namespace

struct WebServer::Impl : ServerCore {
  using ServerCore::ServerCore;

  bool start(QString* error);
  void stop();
  void accept();
  void accepted(tcp::socket socket);

  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> acceptRetry_;
  std::optional<ssl::context> tls_;
  std::thread thread_;
  quint16 port_ = 0;
  bool running_ = false;
};

bool WebServer::Impl::start(QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (running_) return fail(QStringLiteral("the page's server runs already"));
  if (options_.passwordHash.isEmpty() && !options_.address.isLoopback())
    return fail(
        QStringLiteral("the page needs a password to listen beyond this machine "
                       "(movarix --web-password)"));
  if (!options_.passwordHash.isEmpty() && !passwordHashAcceptable(options_.passwordHash))
    return fail(
        QStringLiteral("the page's stored password is not a hash this program accepts "
                       "(too weak, or not Argon2id); set it again with "
                       "movarix --web-password"));
  if (options_.certificateFile.isEmpty() != options_.keyFile.isEmpty())
    return fail(QStringLiteral("HTTPS needs both a certificate and a key"));
  if (options_.requestDeadlineMs <= 0 || options_.writeDeadlineMs <= 0)
    return fail(QStringLiteral("the page's deadlines must be positive"));

  boost::system::error_code ec;
  if (!options_.certificateFile.isEmpty()) {
    tls_.emplace(ssl::context::tls_server);
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                      ec);
    if (!ec) tls_->use_certificate_chain_file(options_.certificateFile.toStdString(), ec);
    if (!ec) tls_->use_private_key_file(options_.keyFile.toStdString(), ssl::context::pem, ec);
    if (ec) {
      tls_.reset();
      return fail(QStringLiteral("the certificate or its key did not load: %1")
                      .arg(QString::fromStdString(ec.message())));
    }
  }

  registerPageResources();
  std::map<std::string, QByteArray> files;
  for (const std::string& name : WebRouter::staticNames()) {
    QFile file(QStringLiteral(":/web/") + QString::fromStdString(name));
    if (file.open(QIODevice::ReadOnly)) files[name] = file.readAll();
  }

  io_ = std::make_unique<net::io_context>(1);
  QString host = options_.address.toString();
  if (options_.address == QHostAddress(QHostAddress::Any)) host = QStringLiteral("::");
  const net::ip::address address = net::ip::make_address(host.toStdString(), ec);
  if (ec) {
    io_.reset();
    return fail(
        QStringLiteral("cannot listen on %1: %2").arg(host, QString::fromStdString(ec.message())));
  }
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_.emplace(*io_);
  acceptor_->open(endpoint.protocol(), ec);
  if (!ec) acceptor_->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.reset();
    io_.reset();
    tls_.reset();
    return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(host)
                    .arg(options_.port)
                    .arg(QString::fromStdString(ec.message())));
  }
  port_ = acceptor_->local_endpoint().port();
  router_.emplace(options_.passwordHash, port_);
  router_->setStaticFiles(std::move(files));
  worker_ = std::make_unique<net::thread_pool>(1);
  stopping_ = false;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->io = io_.get();
  }
  ticker_.emplace(*io_);
  acceptRetry_.emplace(*io_);
  accept();
  tick();
  running_ = true;
  thread_ = std::thread([this] {
    for (;;) {
      try {
        io_->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "movarix: the page's server: %s\n", e.what());
      }
    }
  });
  return true;
}

void WebServer::Impl::accept() {
  acceptor_->async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of file handles, say: try again shortly rather than spin.
      acceptRetry_->expires_after(kAcceptRetry);
      acceptRetry_->async_wait([this](const beast::error_code& e) {
        if (!e) accept();
      });
      return;
    }
    accepted(std::move(socket));
    accept();
  });
}

void WebServer::Impl::accepted(tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  const std::string client = peer.address().to_string();
  const bool overLimit = open_ >= kMaxConnections;
  if (overLimit && refusing_ >= kMaxRefusing) {
    logRefusal(client, "more than 32 connections");
    return;  // closed unanswered
  }
  std::atomic<int>& counter = overLimit ? refusing_ : open_;
  if (tls_) {
    auto connection = std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
        *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_), client, overLimit,
        counter);
    connection->run();
  } else {
    auto connection = std::make_shared<HttpConnection<beast::tcp_stream>>(
        *this, beast::tcp_stream(std::move(socket)), client, overLimit, counter);
    connection->run();
  }
}

void WebServer::Impl::stop() {
  if (!running_) return;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->io = nullptr;
  }
  io_->stop();
  if (thread_.joinable()) thread_.join();
  // Work the second thread has not begun is dropped; a password check under way finishes.
  stopping_ = true;
  worker_->join();
  if (feedKey_ != 0) {
    pictures_.unsubscribe(feedKey_);
    feedKey_ = 0;
  }
  acceptor_.reset();
  acceptRetry_.reset();
  ticker_.reset();
  {
    // The viewers go before the io_context their sockets belong to (swapped out first, since a
    // viewer's end takes it off these lists).
    Viewers streams;
    Viewers events;
    streams.swap(streams_);
    events.swap(events_);
  }
  streamCount_ = 0;
  // Destroys the connections still waiting on it.
  io_.reset();
  worker_.reset();
  tls_.reset();
  running_ = false;
}

WebServer::WebServer(WebServerOptions options, MonitorLink& monitor, PictureFeed& pictures,
                     WebLibrary& library)
    : impl_(std::make_unique<Impl>(options, monitor, pictures, library)) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start(QString* error) { return impl_->start(error); }

void WebServer::stop() { impl_->stop(); }

quint16 WebServer::port() const { return impl_->running_ ? impl_->port_ : 0; }

QString WebServer::address() const {
  QString host = impl_->options().address.toString();
  if (impl_->options().address.protocol() == QAbstractSocket::IPv6Protocol)
    host = QLatin1Char('[') + host + QLatin1Char(']');
  return QStringLiteral("%1://%2:%3/")
      .arg(impl_->options().certificateFile.isEmpty() ? QStringLiteral("http")
                                                      : QStringLiteral("https"))
      .arg(host)
      .arg(port());
}

bool WebServer::plainBeyondLoopback() const {
  return impl_->options().certificateFile.isEmpty() && !impl_->options().address.isLoopback();
}

int WebServer::streamViewers() const { return impl_->streamViewers(); }

void WebServer::publishEvent(const QByteArray& name, const QByteArray& json) {
  impl_->publishEvent(name, json);
}

}  // namespace movarix
