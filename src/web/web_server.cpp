// The page's server: Boost.Beast over Boost.Asio (Debian's 1.74, header-only), TLS through
// Asio's OpenSSL streams. This file listens and starts and stops the threads; a connection's
// life is web_connection.cpp's, what is answered web_router.cpp's (no socket there), the
// viewers web_viewers.cpp's and the work handed to other threads web_core.cpp's.
//
// One thread runs the sockets (one io_context, so no handler runs beside another); the
// password checks (Argon2id, most of a second) run on a second and the recording's reads on a
// third, so that none holds back a picture and a flood of logins holds back no read.

#include "web/web_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QFile>
#include <QNetworkInterface>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <cstdio>
#include <map>
#include <thread>

#include "runtime/thread_name.h"
#include "web/password.h"
#include "web/web_connection.h"
#include "web/web_core.h"

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The page's files are compiled into the web library; a static library's resources are
// registered only when named.
static void registerPageResources() { Q_INIT_RESOURCE(page); }

namespace movarix {

namespace {

// Connections past the limit being told 503 at once; past these, closed without an answer.
constexpr int kMaxRefusing = 32;
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// After an accept fails (out of file handles), wait this long before accepting again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

struct WebServer::Impl : ServerCore {
  using ServerCore::ServerCore;

  bool start(QString* error);
  void stop();
  std::vector<std::string> hostNames() const;
  void accept();
  void accepted(tcp::socket socket);

  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> acceptRetry_;
  std::optional<ssl::context> tls_;
  std::thread thread_;
  quint16 port_ = 0;
  bool running_ = false;
  // Connections open, and those being told 503; counted on the server's thread (and on
  // stop()'s, once that thread has ended).
  std::atomic<int> open_{0};
  std::atomic<int> refusing_{0};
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
    // TLS 1.2: forward secrecy and an AEAD only (ECDHE with AES-GCM or ChaCha20-Poly1305),
    // neither static RSA key exchange nor CBC (RFC 9325 section 4.2); TLS 1.3's suites are all
    // of that kind already.
    if (!ec && SSL_CTX_set_cipher_list(tls_->native_handle(), kTls12Ciphers) != 1)
      ec = boost::system::error_code(int(ERR_get_error()), net::error::get_ssl_category());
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
  router_->setStatusSource([this] { return monitor_.status(); });
  router_->setHostNames(hostNames());
  viewers_.start(*io_);
  logins_ = std::make_unique<net::thread_pool>(1);
  reads_ = std::make_unique<net::thread_pool>(1);
  net::post(*logins_, [] { nameThisThread("web-logins"); });
  net::post(*reads_, [] { nameThisThread("web-reads"); });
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
    nameThisThread("web-server");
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

std::vector<std::string> WebServer::Impl::hostNames() const {
  std::vector<std::string> names = {"localhost"};
  QList<QHostAddress> addresses = {options_.address};
  // Listening on every address: the Host may name any of this machine's.
  if (options_.address == QHostAddress(QHostAddress::Any) ||
      options_.address == QHostAddress(QHostAddress::AnyIPv6) ||
      options_.address == QHostAddress(QHostAddress::AnyIPv4))
    addresses = QNetworkInterface::allAddresses();
  for (const QHostAddress& address : addresses) {
    QHostAddress plain = address;
    plain.setScopeId({});
    bool v4 = false;
    const quint32 four = plain.toIPv4Address(&v4);
    if (v4)
      names.push_back(QHostAddress(four).toString().toStdString());
    else
      names.push_back("[" + plain.toString().toStdString() + "]");
  }
  for (const QString& name : options_.hostNames)
    if (!name.trimmed().isEmpty()) names.push_back(name.trimmed().toLower().toStdString());
  return names;
}

void WebServer::Impl::accept() {
  acceptor_->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of file handles, say: try again shortly rather than spin.
      acceptRetry_->expires_after(kAcceptRetry);
      acceptRetry_->async_wait([this](const boost::system::error_code& e) {
        if (!e) accept();
      });
      return;
    }
    accepted(std::move(socket));
    accept();
  });
}

void WebServer::Impl::accepted(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  const std::string client = peer.address().to_string();
  std::string key = WebRouter::addressKey(client);
  const ConnectionPlaces::Standing standing =
      open_ >= kMaxConnections ? ConnectionPlaces::Standing::Refused : places_.admit(key);
  const bool refused = standing == ConnectionPlaces::Standing::Refused;
  if (refused && refusing_ >= kMaxRefusing) {
    logRefusal(client, "more than " + std::to_string(kMaxConnections) + " connections");
    return;  // closed unanswered
  }
  serveConnection(*this, std::move(socket), tls_ ? &*tls_ : nullptr, client, std::move(key),
                  standing, refused ? refusing_ : open_);
}

void WebServer::Impl::stop() {
  if (!running_) return;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->io = nullptr;
  }
  io_->stop();
  if (thread_.joinable()) thread_.join();
  // Work the other threads have not begun is dropped; a password check under way finishes.
  stopping_ = true;
  logins_->join();
  reads_->join();
  acceptor_.reset();
  acceptRetry_.reset();
  ticker_.reset();
  // The viewers go before the io_context their sockets belong to.
  viewers_.clear();
  // Destroys the connections still waiting on it.
  io_.reset();
  logins_.reset();
  reads_.reset();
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

int WebServer::streamViewers() const { return impl_->viewers().streamViewers(); }

void WebServer::publishEvent(const QByteArray& name, const QByteArray& json) {
  impl_->publishEvent(name, json);
}

}  // namespace movarix
