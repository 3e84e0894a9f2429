/*
 * Watches whether the desktop session is locked, combining three D-Bus sources: the Active state
 * of the freedesktop and GNOME screen savers on the session bus, and logind's LockedHint for this
 * session on the system bus. The constructor subscribes to each change signal and then asks for
 * the current state asynchronously. Every answer and every signal goes through set, which
 * recomputes locked. ready is emitted once every first-round question has been answered.
 */
#include "runtime/session_lock.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <array>

namespace movarix {
namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");

struct ScreenSaver {
  QString service;
  QString path;
};
// The index matters: entry 0 feeds screenSaverActive_[0] through freedesktopActiveChanged, and
// entry 1 feeds screenSaverActive_[1] through gnomeActiveChanged.
const std::array<ScreenSaver, 2> kScreenSavers = {
    ScreenSaver{QStringLiteral("org.freedesktop.ScreenSaver"),
                QStringLiteral("/org/freedesktop/ScreenSaver")},
    ScreenSaver{QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")}};

class DBusSessionLock final : public SessionLock {
  Q_OBJECT
 public:
  DBusSessionLock(const QDBusConnection& systemBus, const QDBusConnection& sessionBus,
                  const QString& sessionId)
      : system_(systemBus), session_(sessionBus) {
    // Each signal is subscribed to before its state is asked, so that no change falls between.
    session_.connect(kScreenSavers[0].service, kScreenSavers[0].path, kScreenSavers[0].service,
                     QStringLiteral("ActiveChanged"), this, SLOT(freedesktopActiveChanged(bool)));
    session_.connect(kScreenSavers[1].service, kScreenSavers[1].path, kScreenSavers[1].service,
                     QStringLiteral("ActiveChanged"), this, SLOT(gnomeActiveChanged(bool)));
    // Only a screen saver that answers GetActive is listed in sources_; one that returns an error
    // is left out and counts as inactive.
    for (size_t i = 0; i < kScreenSavers.size(); ++i) {
      const ScreenSaver& saver = kScreenSavers[i];
      ask(session_,
          QDBusMessage::createMethodCall(saver.service, saver.path, saver.service,
                                         QStringLiteral("GetActive")),
          [this, i](const QDBusMessage& reply) {
            sources_ << kScreenSavers[i].service;
            set(screenSaverActive_[i], reply.arguments().value(0).toBool());
          });
    }
    QDBusMessage find = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager,
                                                       QStringLiteral("GetSession"));
    // The session id comes from the argument, else from XDG_SESSION_ID, else it is "auto", which
    // asks logind for the caller's own session.
    find << (sessionId.isEmpty() ? QString::fromLocal8Bit(qgetenv("XDG_SESSION_ID")) : sessionId);
    if (find.arguments().value(0).toString().isEmpty()) find.setArguments({QStringLiteral("auto")});
    // LockedHint is asked inside this reply, while GetSession still holds its count in asking_, so
    // ready cannot come before the LockedHint answer does.
    ask(system_, find, [this](const QDBusMessage& reply) {
      sessionPath_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
      // With no session path, logind stays out of sources_ and locked rests on the screen savers
      // alone.
      if (sessionPath_.isEmpty()) return;
      system_.connect(kLogind, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
      askLockedHint(true);
    });
  }

  bool locked() const override { return locked_; }
  QStringList sources() const override { return sources_; }

 private slots:
  void freedesktopActiveChanged(bool active) { set(screenSaverActive_[0], active); }
  void gnomeActiveChanged(bool active) { set(screenSaverActive_[1], active); }
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated) {
    if (interface != kLogindSession) return;
    // A changed LockedHint carries its new value; an invalidated one carries none, so it is asked
    // for again outside the first round.
    if (changed.contains(kLockedHint)) {
      set(lockedHint_, changed.value(kLockedHint).toBool());
    } else if (invalidated.contains(kLockedHint)) {
      askLockedHint(false);
    }
  }

 private:
  // Sends call on bus; answer gets the reply, and an error reply is taken as no such service.
  // The first round of questions ends with ready().
  template <typename Answer>
  void ask(QDBusConnection& bus, const QDBusMessage& call, Answer answer, bool firstRound = true) {
    // asking_ counts first-round calls that are still unanswered. The two GetActive calls and
    // GetSession make 3, and LockedHint adds one before GetSession's count drops.
    if (firstRound) ++asking_;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, answer, firstRound](QDBusPendingCallWatcher*) {
              // deleteLater is used because the watcher is the sender of the signal being handled.
              watcher->deleteLater();
              const QDBusMessage reply = watcher->reply();
              // An error reply skips answer but still counts down, so a missing service cannot
              // hold back ready.
              if (reply.type() == QDBusMessage::ReplyMessage) answer(reply);
              if (firstRound && --asking_ == 0) emit ready();
            });
  }

  void askLockedHint(bool firstRound) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(kLogind, sessionPath_, kProperties, QStringLiteral("Get"));
    get << kLogindSession << kLockedHint;
    ask(
        system_, get,
        [this](const QDBusMessage& reply) {
          // This check is needed because a re-asked LockedHint answers again, and logind must not
          // be listed twice.
          if (!sources_.contains(QStringLiteral("logind"))) sources_ << QStringLiteral("logind");
          set(lockedHint_, reply.arguments().value(0).value<QDBusVariant>().variant().toBool());
        },
        firstRound);
  }

  // Stores one source's state and derives locked as the OR of all three: with lockedHint_ true and
  // both screen savers false, locked is true. A value that leaves locked unchanged emits nothing.
  void set(bool& source, bool value) {
    source = value;
    const bool now = lockedHint_ || screenSaverActive_[0] || screenSaverActive_[1];
    if (now == locked_) return;
    locked_ = now;
    emit lockedChanged(now);
  }

  QDBusConnection system_;
  QDBusConnection session_;
  QString sessionPath_;
  QStringList sources_;
  int asking_ = 0;
  // Every source starts false, so a source that never answers counts as unlocked.
  bool lockedHint_ = false;
  std::array<bool, 2> screenSaverActive_{};
  bool locked_ = false;
};

}  // namespace

std::unique_ptr<SessionLock> watchSessionLock(const QDBusConnection& systemBus,
                                              const QDBusConnection& sessionBus,
                                              const QString& sessionId) {
  return std::make_unique<DBusSessionLock>(systemBus, sessionBus, sessionId);
}

}  // namespace movarix

#include "session_lock.moc"
