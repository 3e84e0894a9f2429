/*
 * Sets SO_RCVLOWAT on the socket, raising any count below 1 to 1; returns true on success.
 */
#include "runtime/socket_low_water.h"

#include <sys/socket.h>

namespace movarix {

bool setReadLowWater(qintptr socket, int bytes) {
  const int value = bytes < 1 ? 1 : bytes;
  return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0;
}

}  // namespace movarix
