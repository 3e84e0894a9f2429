#include "runtime/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace movarix {

void nameThisThread(const char* name) {
  // Linux takes 16 bytes with the terminating zero and refuses a longer name whole.
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
#if defined(__APPLE__)
  pthread_setname_np(cut);
#else
  pthread_setname_np(pthread_self(), cut);
#endif
}

}  // namespace movarix
