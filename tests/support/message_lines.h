#pragma once
// The messages the recording shows when it cannot start or has stopped: what happened on the
// first line, the file or folder concerned (written as the system writes paths) on the second,
// and the reason on the third.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>

namespace movarix::test {

// Whether message says `what` about `path` and gives a reason; the reason goes to *reason for
// the caller to check further.
inline ::testing::AssertionResult isThreeLineMessage(const QString& message, const QString& what,
                                                     const QString& path,
                                                     QString* reason = nullptr) {
  const QString shownPath = QDir::toNativeSeparators(path);
  const QStringList lines = message.split(QLatin1Char('\n'));
  if (reason) reason->clear();
  if (lines.size() != 3 || lines[0] != what || lines[1] != shownPath || lines[2].isEmpty()) {
    return ::testing::AssertionFailure()
           << "expected \"" << what.toStdString() << "\", " << shownPath.toStdString()
           << " and a reason on three lines; the message is \"" << message.toStdString() << '"';
  }
  if (reason) *reason = lines[2];
  return ::testing::AssertionSuccess();
}

}  // namespace movarix::test
