#pragma once
// One connection of the page's server, plain or TLS: it reads a request whole within its
// deadline, asks the router, does what the router says (answer, hand a password check or a
// read to their threads, press record, stream pictures or events), and answers. The server's
// thread only.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <string>

#include "web/web_core.h"

namespace movarix {

// Serves socket until it closes. tls: the server's context, or null for plain HTTP. standing:
// its place (ConnectionPlaces::admit(), under key); Refused: it only hears 503. counter counts
// the connection while it lasts.
void serveConnection(ServerCore& server, boost::asio::ip::tcp::socket socket,
                     boost::asio::ssl::context* tls, std::string client, std::string key,
                     ConnectionPlaces::Standing standing, std::atomic<int>& counter);

}  // namespace movarix
