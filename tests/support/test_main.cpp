#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "lsan_suppressions.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker reads these whatever the environment: leaks inside system libraries that the
// program cannot release (tests/lsan.supp).
extern "C" const char* __lsan_default_suppressions() { return MOVARIX_LSAN_SUPPRESSIONS; }
#endif

// Every test program runs with one QApplication, so widgets, timers and nested event loops
// behave as they do in the program.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString dir = QDir::tempPath() + QStringLiteral("/movarix-test-runtime");
    QDir().mkpath(dir);
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.toUtf8());
  }
  QApplication app(argc, argv);
  // Tests close windows freely; only the tests of the whole program end the loop that way.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
