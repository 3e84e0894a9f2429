#include "runtime/socket_low_water.h"

namespace movarix {

// Without a low-water mark the reader takes the bytes as they come.
bool setReadLowWater(qintptr, int) { return false; }

}  // namespace movarix
