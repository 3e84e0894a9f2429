#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker leaves out leaks inside system libraries that the program cannot release
// (tests/lsan.supp), whatever the environment; the programs a test starts (the rows tool)
// inherit the same options.
#define MOVARIX_LSAN_OPTIONS \
  "suppressions=" MOVARIX_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"
extern "C" const char* __lsan_default_options() { return MOVARIX_LSAN_OPTIONS; }
#endif

// Every test program runs with one QApplication, so widgets, timers and nested event loops
// behave as they do in the program.
int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  if (qEnvironmentVariableIsEmpty("LSAN_OPTIONS")) qputenv("LSAN_OPTIONS", MOVARIX_LSAN_OPTIONS);
#endif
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
