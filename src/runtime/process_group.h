#pragma once
// A child program in a process group of its own, so that ending it ends what it started too.
// The implementation is chosen by the build for the platform: POSIX starts the child as the
// leader of a new session and signals its whole group; elsewhere only the child itself is
// reached.

#include <QtGlobal>

class QProcess;

namespace movarix {

// Makes process start its program in a session, and so a process group, of its own: a
// terminal's signals no longer reach it, and the group can be ended at once. Call before
// start().
void startInOwnSession(QProcess& process);

enum class GroupEnd {
  Ask,    // asks every member to end (SIGTERM on POSIX): a program may tidy up first
  Force,  // ends every member at once (SIGKILL on POSIX)
};

// Ends the process group that leader started, group being the leader's process id as it was
// once started (the group outlives its leader while members are left). leader may have ended
// already. Returns at once, without waiting for anything to end.
void endProcessGroup(QProcess& leader, qint64 group, GroupEnd how);

}  // namespace movarix
