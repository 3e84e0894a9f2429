#pragma once
// The page's request parsing on its own, without a socket: the same parser and limits the
// server reads with, for the fuzz target and the tests.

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

struct ParsedRequest {
  // 0 when the bytes hold one whole request; else the status refusing them (400, 413, 431),
  // or -1 when they end before the request does.
  int refusal = 0;
  WebRequest request;
};

ParsedRequest parseRequestBytes(std::string_view bytes, const std::string& client, bool tls);

}  // namespace movarix
