#pragma once
// The page's HTTP messages on their own, without a socket: the request parser with its limits
// (which the server reads with, and the fuzz target and the tests feed), the parsed request as
// the router sees it, and the answers' messages built with Beast's types.

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "web/web_router.h"

namespace movarix {

// A request header of at most 8 KiB and a body of at most 16 KiB: the page's own requests are
// a few hundred bytes (a login form, a cookie), so anything larger is refused before it is
// kept.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
// An answer whose body is a span over bytes the caller keeps until it is written.
using AnswerMessage = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// A parser with the limits above.
void limitParser(RequestParser& parser);

// The parts of a whole message the router looks at.
WebRequest toWebRequest(const boost::beast::http::request<boost::beast::http::string_body>& message,
                        const std::string& client, bool tls);

// RFC 9112 section 6.3: a body framed by Transfer-Encoding is refused, whatever the coding (the
// page's own requests never send one), and the connection closed: a server that read it
// otherwise than a proxy in front of it would find a second request hidden in the body.
bool carriesTransferEncoding(
    const boost::beast::http::request<boost::beast::http::string_body>& message);

// Whether the parser's error is the request's fault (answered 400, 413 or 431), not the
// connection's; and the status refusing it.
bool isRequestFault(const boost::beast::error_code& ec);
int refusalStatus(const boost::beast::error_code& ec);

// reply as a message of the client's version: the security headers, Cache-Control, the reply's
// own headers, the body's length and Connection as keepAlive says. The body is reply.body's
// bytes, which the caller keeps until the message is written.
void fillAnswer(AnswerMessage& message, const WebReply& reply, unsigned version, bool keepAlive);

// The header of an answer that lasts until the connection closes (the picture and event
// streams): 200, no length, Connection: close, in the client's version.
std::string lastingHeader(std::string_view contentType, unsigned version);

struct ParsedRequest {
  // 0 when the bytes hold one whole request; else the status refusing them (400, 413, 431),
  // or -1 when they end before the request does.
  int refusal = 0;
  WebRequest request;
};

ParsedRequest parseRequestBytes(std::string_view bytes, const std::string& client, bool tls);

}  // namespace movarix
