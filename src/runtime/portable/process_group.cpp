#include "runtime/process_group.h"

#include <QProcess>

namespace movarix {

// Without process groups the child starts as any other.
void startInOwnSession(QProcess&) {}

// Only the child itself is reached: what it started is left to it.
void endProcessGroup(QProcess& leader, qint64, GroupEnd how) {
  if (leader.state() == QProcess::NotRunning) return;
  if (how == GroupEnd::Ask) {
    leader.terminate();
  } else {
    leader.kill();
  }
}

}  // namespace movarix
