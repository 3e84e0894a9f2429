/*
 * Turns the socket's bytes into the router's WebRequest, and the router's WebReply into Beast
 * messages. parseRequestBytes feeds a parser capped by limitParser and refuses Transfer-Encoding
 * once the header is read. It maps a parser error to a status through refusalStatus and gives -1
 * while the request is incomplete. fillAnswer and lastingHeader both go through setCommonHeaders,
 * so each answer they build carries the security headers and a Cache-Control.
 */
#include "web/web_http.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace movarix {

namespace beast = boost::beast;
namespace http = beast::http;

void limitParser(RequestParser& parser) {
  // header_limit takes a 32-bit count; 8 KiB fits, so the cast loses nothing.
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
  request.fetchSite = std::string(message["Sec-Fetch-Site"]);
  request.fetchMode = std::string(message["Sec-Fetch-Mode"]);
  request.body = message.body();
  // operator[] yields just one value, so a second Host, Origin, Cookie or X-CSRF-Token would pass
  // unseen; the flag lets route refuse the request with 400 instead.
  for (auto field : {http::field::host, http::field::origin, http::field::cookie})
    if (message.count(field) > 1) request.repeatedHeader = true;
  if (message.count("X-CSRF-Token") > 1) request.repeatedHeader = true;
  request.client = client;
  request.tls = tls;
  return request;
}

bool carriesTransferEncoding(const http::request<http::string_body>& message) {
  return message.count(http::field::transfer_encoding) > 0;
}

bool isRequestFault(const beast::error_code& ec) {
  // Categories are singletons, so comparing addresses with a known HTTP code's category takes in
  // every Beast HTTP parse error, while socket and system errors stay the connection's.
  return &ec.category() == &http::make_error_code(http::error::bad_target).category() ||
         ec == http::error::buffer_overflow;
}

int refusalStatus(const beast::error_code& ec) {
  // An overlong header is 431, an overlong body 413, and any other HTTP parse error 400.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

namespace {

template <class Fields>
void setCommonHeaders(Fields& fields, bool noStore) {
  // set replaces an earlier field of the same name, so each security header appears once.
  for (const auto& [name, value] : securityHeaders()) fields.set(name, value);
  // noStore false (static files) gives no-cache: the browser may keep a copy but must ask again
  // before using it.
  fields.set(http::field::cache_control, noStore ? "no-store" : "no-cache");
}

}  // namespace

void fillAnswer(AnswerMessage& message, const WebReply& reply, unsigned version, bool keepAlive) {
  message.result(static_cast<unsigned>(reply.status));
  message.version(version);
  if (!reply.contentType.isEmpty())
    message.set(http::field::content_type, reply.contentType.toStdString());
  setCommonHeaders(message, reply.noStore);
  // insert adds a field even when one of that name exists, so a reply may carry several Set-Cookie
  // or other repeated headers.
  for (const auto& [name, value] : reply.headers) message.insert(name, value);
  // The span borrows reply.body's bytes without copying them, so reply must outlive the write.
  message.body() = http::span_body<const char>::value_type(reply.body.constData(),
                                                           std::size_t(reply.body.size()));
  message.keep_alive(keepAlive);
  // Sets Content-Length from the span's size.
  message.prepare_payload();
}

std::string lastingHeader(std::string_view contentType, unsigned version) {
  // An empty body with no prepare_payload leaves out Content-Length, so the body that follows ends
  // only when the connection closes.
  http::response<http::empty_body> message(http::status::ok, version);
  message.set(http::field::content_type,
              beast::string_view(contentType.data(), contentType.size()));
  setCommonHeaders(message, true);
  message.set(http::field::connection, "close");
  std::ostringstream text;
  // base() prints the status line and fields, ending with the blank line, ready for the stream's
  // bytes.
  text << message.base();
  return text.str();
}

ParsedRequest parseRequestBytes(std::string_view bytes, const std::string& client, bool tls) {
  ParsedRequest parsed;
  RequestParser parser;
  limitParser(parser);
  beast::error_code ec;
  std::size_t used = 0;
  // Fed as the socket would feed it: whatever the parser has not taken is offered again with
  // what follows.
  while (used < bytes.size() && !parser.is_done()) {
    // put takes as many bytes as it can use, possibly only the header; the rest is offered again
    // next turn.
    const std::size_t n =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    // need_more is no fault; with nothing taken, the parser needs bytes that have not come yet.
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    if (ec) break;
    used += n;
    // Checked after each put, so a Transfer-Encoding header is refused before any body byte is
    // read.
    if (parser.is_header_done() && carriesTransferEncoding(parser.get())) {
      parsed.refusal = 400;
      return parsed;
    }
    // No progress without an error would loop forever.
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
    // Without an error, an unfinished parse at more than 24576 bytes (8192 + 16384) cannot fit the
    // limits, so it is 431; anything shorter may still complete.
    parsed.refusal = bytes.size() > kMaxHeaderBytes + kMaxBodyBytes ? 431 : -1;
    return parsed;
  }
  parsed.request = toWebRequest(parser.get(), client, tls);
  return parsed;
}

}  // namespace movarix
