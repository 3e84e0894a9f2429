// Bytes as a client might send them to the page's server, through the server's own parser
// (with its header and body limits) and the routing, login throttle and session checks. Every
// request gets an answer that says something, and a refusal of the parser is one of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "web/web_http.h"
#include "web/web_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::int64_t now = 1'000'000;
  // A router that lives across inputs, as the server's does across requests: sessions and
  // failures from one input meet the next.
  static movarix::WebRouter router("$argon2id$v=19$m=65536,t=2,p=1$stand-in", 8080,
                                   [] { return now; });
  now += 1000;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool tls = size > 0 && (data[0] & 1);
  const movarix::ParsedRequest parsed = movarix::parseRequestBytes(bytes, "192.0.2.1", tls);
  if (parsed.refusal != 0) {
    if (parsed.refusal != -1 && parsed.refusal != 400 && parsed.refusal != 413 &&
        parsed.refusal != 431)
      __builtin_trap();
    return 0;
  }
  const movarix::RouteOutcome outcome = router.route(parsed.request);
  if (const auto* check = std::get_if<movarix::CheckPassword>(&outcome)) {
    (void)check;
    // The password's check itself is libsodium's; a right one now and then makes sessions.
    const movarix::WebReply done = router.finishLogin(parsed.request, (size & 7) == 0);
    if (done.status != 200 && done.status != 401) __builtin_trap();
  }
  if (const auto* reply = std::get_if<movarix::WebReply>(&outcome)) {
    if (reply->status < 200 || reply->status > 599) __builtin_trap();
    if (reply->status >= 400 && reply->body.isEmpty()) __builtin_trap();
  }
  if (const auto* read = std::get_if<movarix::LibraryRead>(&outcome))
    if (!read->ask) __builtin_trap();
  router.sweep();
  return 0;
}
