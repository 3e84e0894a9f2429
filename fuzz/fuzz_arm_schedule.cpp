// Arbitrary bytes as an arming schedule: the parser either refuses them in one line or gives a
// schedule whose next change, seen from an instant near a daylight-saving shift, is a real one
// (the answer just before it is the answer now, and at it another). The cases a reviewer
// would try first are a table test (tests/outlets/arm_schedule_test.cpp).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstddef>
#include <cstdint>

#include "outlets/arm_schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const auto schedule = movarix::ArmSchedule::parse(text, &error, zone);
  if (!schedule) {
    if (error.isEmpty() || error.contains(QLatin1Char('\n'))) __builtin_trap();
    return 0;
  }
  for (const QDateTime& when : {QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC),
                                QDateTime(QDate(2026, 10, 24), QTime(23, 0), Qt::UTC)}) {
    const bool armed = schedule->armedAt(when);
    const QDateTime next = schedule->nextChange(when);
    if (!next.isValid()) continue;
    if (next <= when || schedule->armedAt(next.addMSecs(-1)) != armed ||
        schedule->armedAt(next) == armed) {
      __builtin_trap();
    }
  }
  return 0;
}
