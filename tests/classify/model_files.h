#pragma once
// Where the tests find the person detector's net and its reference outputs (fetched and
// converted by scripts/fetch_model.sh, which `make test` runs through the set-up). A test that
// needs them fails when they are missing, unless the set-up could not reach the registry:
// then it is skipped with the reason the set-up left.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace movarix::test {

inline QString modelDir() { return QStringLiteral(MOVARIX_MODEL_DIR); }
inline QString modelPath() { return modelDir() + QStringLiteral("/person-nanodet.onnx"); }

// Empty when the net is there; else why a test cannot run (skip) or must fail.
inline QString modelUnavailable() {
  QFile reason(modelDir() + QStringLiteral("/unavailable"));
  if (reason.open(QIODevice::ReadOnly)) return QString::fromUtf8(reason.readAll()).trimmed();
  return {};
}

// A picture of Debian's darknet package (person, dog, horses, …), or a null image.
inline QImage darknetPicture(const char* name) {
  return QImage(QStringLiteral("/usr/share/darknet/data/%1.jpg").arg(QLatin1String(name)));
}

}  // namespace movarix::test

// In a test that needs the net: skips when the set-up could not fetch it, fails when it is
// missing otherwise.
#define MOVARIX_REQUIRE_MODEL()                                      \
  do {                                                               \
    if (!QFileInfo::exists(::movarix::test::modelPath())) {          \
      const QString why = ::movarix::test::modelUnavailable();       \
      if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();         \
      FAIL() << ::movarix::test::modelPath().toStdString()           \
             << " is missing: `make model` fetches and converts it"; \
    }                                                                \
  } while (0)
