#include "runtime/thread_priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace movarix {

bool lowerThisThread(const char* name, int steps) {
#ifdef __linux__
  char shortName[16] = {};
  std::strncpy(shortName, name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
  // Linux gives each thread its own nice value, addressed by its thread id.
  const id_t self = id_t(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return false;
  return setpriority(PRIO_PROCESS, self, now + steps) == 0;
#else
  // Other POSIX systems name threads and share one nice value over the process differently.
  (void)name;
  (void)steps;
  return false;
#endif
}

}  // namespace movarix
