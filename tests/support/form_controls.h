#pragma once
// A window's control found by its form name, as it is the control's objectName: tests reach
// the controls as the form names them, never through the window's members.

#include <QObject>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace movarix::test {

// The control of window named `name`, of kind T; a missing one ends the test program, naming
// it (every later line would fail for it anyway).
template <class T>
T* control(const QObject& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromUtf8(name));
  if (!found) {
    std::fprintf(stderr, "no control %s of that kind in %s\n", name,
                 qPrintable(window.objectName()));
    std::abort();
  }
  return found;
}

}  // namespace movarix::test
