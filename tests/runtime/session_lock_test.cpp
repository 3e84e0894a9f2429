// The session's lock state over D-Bus, against python-dbusmock's logind and GNOME screensaver
// on a private bus (a dbus-daemon started for the test, standing for both the system and the
// session bus): a lock and an unlock seen by the watcher, and a session locked before it starts.

#include "runtime/session_lock.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <memory>

#include "support/fakes.h"

namespace movarix {
namespace {

constexpr int kWaitMs = 30000;

// A Python that has dbusmock, or empty.
QString pythonWithDbusmock() {
  QStringList candidates{QStringLiteral("/usr/bin/python3")};
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (!onPath.isEmpty()) candidates << onPath;
  for (const QString& python : candidates) {
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
    if (probe.waitForFinished(kWaitMs) && probe.exitStatus() == QProcess::NormalExit &&
        probe.exitCode() == 0) {
      return python;
    }
  }
  return {};
}

class SessionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    python_ = pythonWithDbusmock();
    if (python_.isEmpty()) GTEST_SKIP() << "python3 has no dbusmock (package python3-dbusmock)";
    bus_.setProgram(daemon);
    bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    bus_.start();
    ASSERT_TRUE(bus_.waitForStarted(kWaitMs)) << bus_.errorString().toStdString();
    while (!bus_.canReadLine()) {
      ASSERT_TRUE(bus_.waitForReadyRead(kWaitMs)) << "the bus never said its address";
    }
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("session-lock-test")));
    ASSERT_TRUE(connection_->isConnected());
  }
  void TearDown() override {
    for (auto& mock : mocks_) {
      mock->kill();
      mock->waitForFinished(kWaitMs);
    }
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("session-lock-test"));
    if (bus_.state() != QProcess::NotRunning) {
      bus_.kill();
      bus_.waitForFinished(kWaitMs);
    }
  }

  // Starts a dbusmock template on the private bus and waits for its name there.
  void startMock(const QString& templateName, const QString& busName, bool system) {
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    mock->setProcessEnvironment(env);
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock->start(python_, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                          system ? QStringLiteral("--system") : QStringLiteral("--session"),
                          QStringLiteral("--template"), templateName});
    ASSERT_TRUE(mock->waitForStarted(kWaitMs));
    QProcess* started = mock.get();
    mocks_.push_back(std::move(mock));
    ASSERT_TRUE(test::waitFor(
        [&] {
          return started->state() == QProcess::NotRunning ||
                 connection_->interface()->isServiceRegistered(busName).value();
        },
        kWaitMs));
    ASSERT_NE(started->state(), QProcess::NotRunning)
        << "dbusmock " << templateName.toStdString() << " ended";
  }

  // Calls a method and waits for its answer; whether it succeeded.
  bool call(const QString& service, const QString& path, const QString& interface,
            const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_->call(message, QDBus::Block, kWaitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.type() == QDBusMessage::ReplyMessage;
  }

  void addLogindSession() {
    startMock(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"), true);
    ASSERT_TRUE(call(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddSession"),
        {QStringLiteral("c7"), QStringLiteral("seat0"), 1000u, QStringLiteral("watcher"), true}));
  }
  bool setLockedHint(bool locked) {
    return call(QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("/org/freedesktop/login1/session/c7"),
                QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("SetLockedHint"),
                {locked});
  }

  std::unique_ptr<SessionLock> watch() {
    auto lock = watchSessionLock(*connection_, *connection_, QStringLiteral("c7"));
    QSignalSpy ready(lock.get(), &SessionLock::ready);
    EXPECT_TRUE(ready.wait(kWaitMs));
    return lock;
  }

  QProcess bus_;
  QString address_;
  QString python_;
  std::unique_ptr<QDBusConnection> connection_;
  std::vector<std::unique_ptr<QProcess>> mocks_;
};

TEST_F(SessionLockTest, FollowsLogindsLockedHint) {
  addLogindSession();
  auto lock = watch();
  EXPECT_EQ(lock->sources(), QStringList{QStringLiteral("logind")});
  EXPECT_FALSE(lock->locked());
  QSignalSpy changed(lock.get(), &SessionLock::lockedChanged);
  ASSERT_TRUE(setLockedHint(true));
  ASSERT_TRUE(test::waitFor([&] { return changed.size() == 1; }, kWaitMs));
  EXPECT_EQ(changed[0].value(0).toBool(), true);
  EXPECT_TRUE(lock->locked());
  ASSERT_TRUE(setLockedHint(false));
  ASSERT_TRUE(test::waitFor([&] { return changed.size() == 2; }, kWaitMs));
  EXPECT_EQ(changed[1].value(0).toBool(), false);
  EXPECT_FALSE(lock->locked());
}

TEST_F(SessionLockTest, ASessionLockedBeforeTheStartIsLocked) {
  addLogindSession();
  ASSERT_TRUE(setLockedHint(true));
  auto lock = watch();
  EXPECT_TRUE(lock->locked());
}

TEST_F(SessionLockTest, FollowsTheScreenSaver) {
  startMock(QStringLiteral("gnome_screensaver"), QStringLiteral("org.gnome.ScreenSaver"), false);
  auto lock = watch();
  EXPECT_EQ(lock->sources(), QStringList{QStringLiteral("org.gnome.ScreenSaver")});
  QSignalSpy changed(lock.get(), &SessionLock::lockedChanged);
  const auto setActive = [&](bool active) {
    return call(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("SetActive"), {active});
  };
  ASSERT_TRUE(setActive(true));
  ASSERT_TRUE(test::waitFor([&] { return changed.size() == 1; }, kWaitMs));
  EXPECT_TRUE(lock->locked());
  ASSERT_TRUE(setActive(false));
  ASSERT_TRUE(test::waitFor([&] { return changed.size() == 2; }, kWaitMs));
  EXPECT_FALSE(lock->locked());
}

TEST_F(SessionLockTest, WithoutServicesNothingIsLocked) {
  auto lock = watch();
  EXPECT_TRUE(lock->sources().isEmpty());
  EXPECT_FALSE(lock->locked());
}

}  // namespace
}  // namespace movarix
