/*
 * Asks getaddrinfo for TCP addresses of a host at a numeric port and hands the list to a
 * unique_ptr that calls freeaddrinfo. Each IPv4 or IPv6 address is kept once, in the resolver's
 * order. A failure's reason comes from errno for EAI_SYSTEM and from gai_strerror otherwise.
 */
#include "runtime/host_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace movarix {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

QString reasonOf(int code, int savedErrno) {
  // EAI_SYSTEM leaves the reason in errno; gai_strerror's texts are constant and thread-safe.
  if (code == EAI_SYSTEM) {
    return QString::fromStdString(std::error_code(savedErrno, std::generic_category()).message());
  }
  return QString::fromUtf8(gai_strerror(code));
}

}  // namespace

std::vector<QHostAddress> lookUpHost(const std::string& host, int port, QString* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICSERV the service is read only as a decimal port, so no service database is
  // consulted.
  hints.ai_flags = AI_NUMERICSERV;
  // A port outside 0 to 65535 is clamped: 70000 becomes "65535" and -1 becomes "0".
  const std::string service = std::to_string(std::clamp(port, 0, 65535));
  addrinfo* raw = nullptr;
  // errno is cleared first and read straight after the call, before anything else can overwrite
  // it.
  errno = 0;
  const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  const int savedErrno = errno;
  // Owned from here on, so that the list is freed however this returns.
  const std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
  if (code != 0) {
    if (error) *error = reasonOf(code, savedErrno);
    return {};
  }
  std::vector<QHostAddress> addresses;
  for (const addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    const QHostAddress address(at->ai_addr);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  if (addresses.empty() && error) *error = QStringLiteral("the resolver gave no address");
  return addresses;
}

}  // namespace movarix
