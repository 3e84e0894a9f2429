// Desktop notifications over D-Bus, against a notification service of the test's own on a
// private bus (a dbus-daemon started for the test): what the notifier sends, its picture, and
// that each notification replaces the one before.

#include "runtime/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <vector>

#include "support/fakes.h"

namespace movarix {
namespace {

// What a notification service receives, as the service's side of the call.
class RecordingNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // One Notify call as the service received it; the image members stay zero or empty when the
  // hints carry no image-data.
  struct Call {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QSize imageSize;
    int stride = 0;
    int channels = 0;
    QByteArray pixels;
    int expire = 0;
  };
  std::vector<Call> calls;

 public slots:
  // Exported as the Notify method of the interface named in Q_CLASSINFO; the icon and actions
  // arguments are ignored.
  uint Notify(const QString& appName, uint replacesId, const QString& /*icon*/,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& hints, int expire) {
    Call c{appName, replacesId, summary, body, {}, 0, 0, {}, expire};
    if (hints.contains(QStringLiteral("image-data"))) {
      // image-data arrives as a D-Bus structure and is read in its field order: width, height, row
      // stride, alpha flag, bits per sample, channels and pixel bytes.
      const QDBusArgument image = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
      int width = 0, height = 0, bits = 0;
      bool alpha = true;
      image.beginStructure();
      image >> width >> height >> c.stride >> alpha >> bits >> c.channels >> c.pixels;
      image.endStructure();
      c.imageSize = QSize(width, height);
    }
    calls.push_back(c);
    emit called();
    // Returning replacesId when it is nonzero, and otherwise a new id counting up from 41, lets
    // the test see that the notifier reuses the id from the first answer.
    return replacesId != 0 ? replacesId : ++lastId_;
  }

 signals:
  void called();

 private:
  uint lastId_ = 40;
};

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // Without dbus-daemon the test is skipped rather than failed.
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    bus_.setProgram(daemon);
    // --print-address=1 writes the bus address to standard output, and the first line read below
    // is that address.
    bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    bus_.start();
    ASSERT_TRUE(bus_.waitForStarted(30000)) << bus_.errorString().toStdString();
    while (!bus_.canReadLine()) {
      ASSERT_TRUE(bus_.waitForReadyRead(30000)) << "the bus never said its address";
    }
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    // Two named connections to the same private bus, one for the service and one for the notifier,
    // so that each call really crosses the bus.
    service_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("notification-service")));
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("notification-client")));
    ASSERT_TRUE(service_->isConnected());
    ASSERT_TRUE(client_->isConnected());
  }
  void TearDown() override {
    // The connection objects are dropped before disconnectFromBus, and the daemon is killed only
    // if it still runs.
    service_.reset();
    client_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-client"));
    if (bus_.state() != QProcess::NotRunning) {
      bus_.kill();
      bus_.waitForFinished(30000);
    }
  }
  void offerService() {
    ASSERT_TRUE(
        service_->registerObject(DBusNotifier::kPath, &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_->registerService(DBusNotifier::kService));
  }

  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> service_;
  std::unique_ptr<QDBusConnection> client_;
  RecordingNotifications service;
};

TEST_F(DesktopNotifierTest, ShowsTheSummaryBodyAndPictureAndReplacesThePreviousOne) {
  // The service name is registered only in offerService, so servicePresent can be seen to change
  // from false to true.
  EXPECT_FALSE(DBusNotifier::servicePresent(*client_));
  offerService();
  EXPECT_TRUE(DBusNotifier::servicePresent(*client_));

  DBusNotifier notifier(*client_);
  // A width of 37 at 3 channels gives 111 bytes a row, so the stride may be padded; the differing
  // last pixel checks that rows are placed by stride.
  QImage picture(37, 21, QImage::Format_RGB32);
  picture.fill(qRgb(250, 10, 20));
  picture.setPixel(36, 20, qRgb(1, 2, 3));
  QSignalSpy called(&service, &RecordingNotifications::called);
  notifier.show(QStringLiteral("运动报警 09:05:07"), QStringLiteral("2026-12-13 09:05:07"),
                picture);
  ASSERT_TRUE(called.wait(30000));
  ASSERT_EQ(service.calls.size(), 1u);
  const auto& first = service.calls[0];
  EXPECT_EQ(first.appName, QStringLiteral("Movarix"));
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.summary, QStringLiteral("运动报警 09:05:07"));
  EXPECT_EQ(first.body, QStringLiteral("2026-12-13 09:05:07"));
  EXPECT_EQ(first.expire, -1);
  ASSERT_EQ(first.imageSize, QSize(37, 21));
  EXPECT_EQ(first.channels, 3);
  ASSERT_GE(first.stride, 37 * 3);
  ASSERT_EQ(first.pixels.size(), first.stride * 21);
  const auto* bytes = reinterpret_cast<const uchar*>(first.pixels.constData());
  EXPECT_EQ(bytes[0], 250);
  EXPECT_EQ(bytes[1], 10);
  EXPECT_EQ(bytes[2], 20);
  // Pixel (36, 20) starts after 20 whole rows of stride bytes plus 36 pixels of 3 bytes.
  const int last = 20 * first.stride + 36 * 3;
  EXPECT_EQ(QByteArray(first.pixels.constData() + last, 3), QByteArray("\x01\x02\x03", 3));

  // The service's answer gives the id that the next notification replaces.
  ASSERT_TRUE(test::waitFor([&] { return notifier.lastId() != 0; }, 30000));
  // The reply arrives asynchronously, and 41 is the first id this service hands out.
  EXPECT_EQ(notifier.lastId(), 41u);
  for (int i = 0; i < 2; ++i) {
    // A null image sends no image-data hint, so imageSize stays invalid; both repeats replace id
    // 41.
    notifier.show(QStringLiteral("运动报警 09:06:07"), QString(), QImage());
    ASSERT_TRUE(called.wait(30000));
    EXPECT_EQ(service.calls.back().replacesId, 41u);
    EXPECT_FALSE(service.calls.back().imageSize.isValid());
  }
}

}  // namespace
}  // namespace movarix

#include "desktop_notifier_test.moc"
