#include "runtime/session_lock.h"

#include <QTimer>

namespace movarix {
namespace {

// No desktop bus here to ask: the session is never taken for locked.
class UnknownSessionLock final : public SessionLock {
 public:
  UnknownSessionLock() { QTimer::singleShot(0, this, &SessionLock::ready); }
  bool locked() const override { return false; }
  QStringList sources() const override { return {}; }
};

}  // namespace

std::unique_ptr<SessionLock> watchSessionLock(const QDBusConnection&, const QDBusConnection&,
                                              const QString&) {
  return std::make_unique<UnknownSessionLock>();
}

}  // namespace movarix
