#pragma once
// Whether the desktop session is locked, for arming alarms while the user is away
// (`armWhenLocked`). The implementation is chosen by the build for the platform: where there is
// D-Bus (POSIX desktops), the session's LockedHint from logind on the system bus
// (org.freedesktop.login1.Session) and the screensaver services on the session bus
// (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver: ActiveChanged); the session counts as
// locked while any of them says so. Elsewhere it is never locked.
//
// Every call is asynchronous: nothing here waits for a bus. User-interface thread only.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <memory>

namespace movarix {

class SessionLock : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Locked as far as the answers so far tell (false before the first answer).
  virtual bool locked() const = 0;
  // The services that answered: "logind", "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver".
  // Empty when none did: then nothing will say the session is locked.
  virtual QStringList sources() const = 0;

 signals:
  void lockedChanged(bool locked);
  // Once, when every service asked at the start has answered or refused.
  void ready();
};

// Watches the lock state. systemBus, sessionBus: QDBusConnection::systemBus() and sessionBus(),
// or private buses in tests. sessionId: logind's session; empty: XDG_SESSION_ID, or else the
// session logind finds for the program ("auto").
std::unique_ptr<SessionLock> watchSessionLock(const QDBusConnection& systemBus,
                                              const QDBusConnection& sessionBus,
                                              const QString& sessionId = {});

}  // namespace movarix
