#pragma once
// A reading thread woken once per picture rather than per network segment. The implementation
// is chosen by the build for the platform: POSIX sockets take a receive low-water mark, which
// poll honours; elsewhere the reader wakes as bytes come.

#include <QtGlobal>

namespace movarix {

// Asks the system to report the socket readable only once it holds at least bytes bytes (or
// has ended, or failed). False where the system does not take the request.
bool setReadLowWater(qintptr socket, int bytes);

}  // namespace movarix
