#include "runtime/process_group.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QProcess>

namespace movarix {

// setsid() is async-signal-safe, as a step between fork and exec must be; the new session's
// process group has the child's own id, which is what endProcessGroup signals.
void startInOwnSession(QProcess& process) {
  process.setChildProcessModifier([] { ::setsid(); });
}

// A group whose members have all ended is no error (ESRCH): there is nothing left to end.
void endProcessGroup(QProcess& /*leader*/, qint64 group, GroupEnd how) {
  if (group <= 1) return;  // never the caller's own group nor every process
  ::killpg(static_cast<pid_t>(group), how == GroupEnd::Ask ? SIGTERM : SIGKILL);
}

}  // namespace movarix
