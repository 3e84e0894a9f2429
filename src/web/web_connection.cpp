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

#include "web/web_connection.h"

#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <variant>

#include "web/web_http.h"

namespace movarix {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Room for a whole header and body at the limits; the parser refuses them before this fills.
constexpr std::size_t kReadBufferBytes = kMaxHeaderBytes + kMaxBodyBytes + 4096;
// After a refusal the server stops sending but reads on a little (RFC 9112 section 9.6), so
// that the client reads the refusal before the connection resets.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024;
// The events a page has not yet taken, at most; a page further behind is closed and, being an
// EventSource, connects again.
constexpr std::size_t kMaxEventBacklog = 64 * 1024;
// How long a press of record waits for the window's answer.
constexpr auto kRecordWait = std::chrono::seconds(10);
// How long a request for one picture waits for a new one while nobody watches the stream (the
// feed fills only while someone does): then 503, never an old picture presented as now.
constexpr auto kPictureWait = std::chrono::seconds(2);
// A connection kept alive between requests is closed after this long or this many requests, so
// that asking again and again never keeps a place for ever.
constexpr auto kKeepAliveLifetime = std::chrono::seconds(30);
constexpr int kMaxRequestsPerConnection = 100;
// The picture stream's part boundary (RFC 2046 section 5.1.1).
constexpr char kBoundary[] = "movarixframe";

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

template <class Stream>
constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class HttpConnection : public Connection {
 public:
  HttpConnection(ServerCore& server, Stream stream, std::string address, std::string key,
                 ConnectionPlaces::Standing standing, std::atomic<int>& counter)
      : server_(server),
        stream_(std::move(stream)),
        buffer_(kReadBufferBytes),
        timer_(beast::get_lowest_layer(stream_).get_executor()),
        key_(std::move(key)),
        standing_(standing),
        counter_(counter),
        born_(std::chrono::steady_clock::now()) {
    client = std::move(address);
    ++counter_;
  }
  ~HttpConnection() override {
    server_.viewers().forget(this);
    server_.places().leave(standing_, key_);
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
    const bool keep = keepAlive_ && status != 400 && status != 413 && status != 431 &&
                      status != 503 && requests_ < kMaxRequestsPerConnection &&
                      std::chrono::steady_clock::now() - born_ < kKeepAliveLifetime;
    auto held = std::make_shared<Held>();
    held->reply = std::move(reply);
    fillAnswer(held->message, held->reply, version_, keep);
    lowest().expires_after(server_.writeDeadline());
    http::async_write(stream_, held->message,
                      [self = self(), held, keep](const beast::error_code& ec, std::size_t) {
                        if (ec) return self->dropped(ec, "an answer");
                        if (keep) return self->readRequest();
                        self->finish();
                      });
  }

  void recordDone(RecordOutcome outcome) override {
    if (!awaitingRecord_) return;
    awaitingRecord_ = false;
    timer_.cancel();
    answer(webAnswer(200, "application/json", WebRouter::recordJson(outcome)));
  }

  void offerPicture() override {
    if (waitingPicture_) return pictureCame();
    if (sending_ || closed_) return;
    const PictureFeed::Picture& picture = server_.viewers().current();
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
    server_.viewers().forget(this);
    timer_.cancel();
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }

 private:
  struct Held {
    WebReply reply;
    AnswerMessage message;
  };

  std::shared_ptr<HttpConnection> self() {
    return std::static_pointer_cast<HttpConnection>(shared_from_this());
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if (standing_ != ConnectionPlaces::Standing::Refused) return readRequest();
    refuseConnection();
  }

  void refuseConnection() {
    server_.logRefusal(client, "more than " + std::to_string(kMaxConnections) +
                                   " connections, or " + std::to_string(kMaxPerAddress) +
                                   " from one address");
    keepAlive_ = false;
    answer(jsonError(503, "too many connections"));
  }

  void readRequest() {
    if (closed_) return;
    parser_.emplace();
    limitParser(*parser_);
    // One deadline for the whole request, however its bytes trickle in: the header's read and
    // the body's share it.
    lowest().expires_after(server_.requestDeadline());
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = self()](const beast::error_code& ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(const beast::error_code& ec) {
    if (ec) return onRead(ec);
    if (carriesTransferEncoding(parser_->get())) {
      keepAlive_ = false;
      return answer(jsonError(400, "Transfer-Encoding is not taken", "a Transfer-Encoding"));
    }
    http::async_read(
        stream_, buffer_, *parser_,
        [self = self()](const beast::error_code& ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(const beast::error_code& ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec == beast::error::timeout) {
      // A connection kept alive that asked nothing more is closed without a word.
      if (parser_->got_some() || buffer_.size() > 0)
        server_.logRefusal(client, "a request not whole in time");
      return close();
    }
    if (ec) {
      if (!isRequestFault(ec)) return dropped(ec, "a request");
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
    ++requests_;
    if (!server_.places().settle(standing_, key_, server_.router().hasSession(request_)))
      return refuseConnection();
    act(server_.router().route(request_));
  }

  // Does what the router said.
  void act(RouteOutcome outcome) {
    std::visit(Overloaded{
                   [this](WebReply& reply) { answer(std::move(reply)); },
                   [this](CheckPassword& check) {
                     server_.checkPassword(self(), request_, std::move(check.password));
                   },
                   [this](PressRecord& press) { pressRecord(press.on); },
                   [this](OpenStream& stream) {
                     session = stream.session;
                     if (stream.onePicture) return onePicture();
                     startStream();
                   },
                   [this](OpenEvents& events) {
                     session = events.session;
                     startEvents();
                   },
                   [this](LibraryRead& read) { server_.askLibrary(self(), std::move(read)); },
               },
               outcome);
  }

  void pressRecord(bool on) {
    awaitingRecord_ = true;
    timer_.expires_after(kRecordWait);
    timer_.async_wait([self = self()](const beast::error_code& ec) {
      if (ec || !self->awaitingRecord_) return;
      self->awaitingRecord_ = false;
      self->answer(jsonError(504, "the monitor did not answer"));
    });
    server_.setRecording(self(), on);
  }

  // While the stream is watched the feed's newest picture is fresh; else the feed is asked for
  // pictures and the next one answers.
  void onePicture() {
    const PictureFeed::Picture& current = server_.viewers().current();
    if (server_.viewers().fresh() && !current.jpeg.isEmpty())
      return answer(webAnswer(200, "image/jpeg", current.jpeg));
    waitingPicture_ = true;
    waitAfter_ = server_.pictures().latest().number;
    server_.viewers().addWaiter(this);
    timer_.expires_after(kPictureWait);
    timer_.async_wait([self = self()](const beast::error_code& ec) {
      if (ec || !self->waitingPicture_) return;
      self->waitingPicture_ = false;
      self->server_.viewers().forget(self.get());
      self->answer(jsonError(503, "no new picture: the camera sends none"));
    });
  }

  void pictureCame() {
    const PictureFeed::Picture& picture = server_.viewers().current();
    if (picture.number <= waitAfter_ || picture.jpeg.isEmpty()) {
      server_.viewers().addWaiter(this);
      return;
    }
    waitingPicture_ = false;
    timer_.cancel();
    answer(webAnswer(200, "image/jpeg", picture.jpeg));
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
    partHeader_ =
        lastingHeader(std::string("multipart/x-mixed-replace;boundary=") + kBoundary, version_);
    sending_ = true;
    lowest().expires_after(server_.writeDeadline());
    net::async_write(stream_, net::buffer(partHeader_),
                     [self = self()](const beast::error_code& ec, std::size_t) {
                       self->sending_ = false;
                       if (ec) return self->dropped(ec, "a stream's header");
                       self->server_.viewers().addStream(self.get());
                       self->offerPicture();
                     });
  }

  void startEvents() {
    watchForClose();
    const std::string status = server_.statusEvent();
    server_.viewers().addEvents(this, status);
    pending_ = lastingHeader("text/event-stream; charset=utf-8", version_) + status;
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
  std::optional<RequestParser> parser_;
  WebRequest request_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  // The record press's wait (and, for one picture, the picture's).
  net::steady_timer timer_;
  bool awaitingRecord_ = false;
  bool waitingPicture_ = false;
  std::uint64_t waitAfter_ = 0;  // the feed's picture when one was asked for
  const std::string key_;
  ConnectionPlaces::Standing standing_;
  std::atomic<int>& counter_;
  const std::chrono::steady_clock::time_point born_;
  int requests_ = 0;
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

void serveConnection(ServerCore& server, tcp::socket socket, ssl::context* tls, std::string client,
                     std::string key, ConnectionPlaces::Standing standing,
                     std::atomic<int>& counter) {
  if (tls) {
    std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
        server, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls), std::move(client),
        std::move(key), standing, counter)
        ->run();
  } else {
    std::make_shared<HttpConnection<beast::tcp_stream>>(
        server, beast::tcp_stream(std::move(socket)), std::move(client), std::move(key), standing,
        counter)
        ->run();
  }
}

}  // namespace movarix
