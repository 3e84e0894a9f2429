#pragma once
// Desktop notifications through the freedesktop notification service on a D-Bus bus
// (org.freedesktop.Notifications.Notify): the picture goes as the "image-data" hint, and each
// notification replaces the previous one by its id. Calls are asynchronous; a bus or service
// that does not answer costs nothing but the notification. User-interface thread only.

#include <QDBusConnection>
#include <QObject>

#include "runtime/services.h"

namespace movarix {

class DBusNotifier : public QObject, public Notifier {
 public:
  inline static const QString kService = QStringLiteral("org.freedesktop.Notifications");
  inline static const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

  // bus: the session bus, or a private one in tests.
  explicit DBusNotifier(const QDBusConnection& bus);

  // Whether a notification service runs on the bus or can be started by it. Asks the bus and
  // waits for its answer: for start-up, not for a detection tick.
  static bool servicePresent(const QDBusConnection& bus);

  void show(const QString& summary, const QString& body, const QImage& picture) override;

  // The id the service gave the latest notification (0 before its answer).
  uint lastId() const { return lastId_; }

 private:
  QDBusConnection bus_;
  uint lastId_ = 0;
};

}  // namespace movarix
