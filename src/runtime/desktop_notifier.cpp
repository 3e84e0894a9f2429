/*
 * Sends desktop notifications as asynchronous Notify calls on a D-Bus connection, with an optional
 * picture encoded as the image-data hint. The id from each reply is kept in lastId_ and sent with
 * the next call, so the service replaces the previous notification instead of adding one.
 */
#include "runtime/desktop_notifier.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace movarix {

DBusNotifier::DBusNotifier(const QDBusConnection& bus) : bus_(bus) {}

bool DBusNotifier::servicePresent(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  // Both checks block on the bus: a registered service answers at once, otherwise the bus is asked
  // whether it can start one on demand.
  if (bus.interface()->isServiceRegistered(kService).value()) return true;
  const QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  const QDBusMessage answer = bus.call(ask);
  return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
         answer.arguments().constFirst().toStringList().contains(kService);
}

void DBusNotifier::show(const QString& summary, const QString& body, const QImage& picture) {
  if (!bus_.isConnected()) return;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("movarix"));
  if (!picture.isNull()) {
    // The hint's layout (iiibiiay): width, height, row stride, alpha, bits per sample,
    // channels, then the rows of red, green, blue bytes.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QDBusArgument image;
    image.beginStructure();
    image << rgb.width() << rgb.height() << int(rgb.bytesPerLine()) << false << 8 << 3
          << QByteArray(reinterpret_cast<const char*>(rgb.constBits()), rgb.sizeInBytes());
    image.endStructure();
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  // Notify's arguments in order: application name, id to replace, icon, summary, body, no actions,
  // hints, and a timeout of -1, leaving the duration to the service.
  call << QStringLiteral("Movarix") << lastId_ << QStringLiteral("movarix") << summary << body
       << QStringList() << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    // A failed call leaves lastId_ as it was, so the next notification still replaces the last one
    // shown.
    if (!reply.isError()) lastId_ = reply.value();
    w->deleteLater();
  });
}

}  // namespace movarix
