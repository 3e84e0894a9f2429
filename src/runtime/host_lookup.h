#pragma once
// The addresses of a host name, asked of the system's resolver. The implementation is chosen by
// the build for the platform: on POSIX systems getaddrinfo alone, which keeps no state of Qt's,
// so that a lookup left running on an abandoned thread may return safely while the program is
// shutting down; elsewhere Qt's own lookup.

#include <QHostAddress>
#include <QString>
#include <string>
#include <vector>

namespace movarix {

// The addresses of host (a name or a numeric address) for TCP connections to port, in the
// resolver's order of preference, each once. None when it has none, and then error (when
// given) holds the resolver's reason. Blocks for as long as the resolver takes; any thread.
std::vector<QHostAddress> lookUpHost(const std::string& host, int port, QString* error);

}  // namespace movarix
