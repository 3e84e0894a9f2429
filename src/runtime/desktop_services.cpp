/*
 * Implements the desktop session's platform services: a display check before Qt starts, a
 * millisecond steady clock, the browser opener, modal and modeless message boxes, messages on
 * standard error, an immediate exit, and a key-state tracker. The tracker's eventFilter sets flags
 * per key as events arrive, and query reads and clears them, so a key pressed and released between
 * two queries is still reported once.
 */
#include "runtime/desktop_services.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace movarix {

QString missingDisplayMessage(int argc, const char* const* argv) {
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  // The last -platform option wins over the environment; i + 1 < argc keeps a trailing option
  // without a value from reading past argv.
  for (int i = 1; i + 1 < argc; ++i) {
    if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0) {
      platform = QString::fromLocal8Bit(argv[i + 1]);
    }
  }
  // "xcb:…" and "wayland;xcb" name platforms with options and fallbacks.
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  // "wayland;xcb" gives "wayland" and "xcb:opt" gives "xcb"; any other platform name, such as
  // offscreen, counts as reachable.
  const QString first = platform.section(u';', 0, 0).section(u':', 0, 0).trimmed();
  bool reachable = true;
  if (first.isEmpty()) {
    reachable = x11 || wayland;
  } else if (first == QStringLiteral("xcb")) {
    // A Wayland fallback listed with xcb can still reach a Wayland display, and the branch below
    // does the reverse.
    reachable = x11 || (platform.contains(QStringLiteral("wayland")) && wayland);
  } else if (first.startsWith(QStringLiteral("wayland"))) {
    reachable = wayland || (platform.contains(QStringLiteral("xcb")) && x11);
  }
  if (reachable) return {};
  return QStringLiteral(
             "no display (DISPLAY and WAYLAND_DISPLAY are unset): the program shows windows; "
             "on a machine without a screen start it as: xvfb-run -a %1")
      .arg(QString::fromLocal8Bit(argc > 0 ? argv[0] : "movarix"));
}

std::int64_t SteadyClock::uptimeMs() const {
  using namespace std::chrono;
  // The steady clock's epoch is unspecified, so only differences between two values mean anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DesktopUrlOpener::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void DesktopDialogs::messageBox(const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

void DesktopDialogs::notice(const QString& text, const QString& title) {
  // Deletes itself when closed, so notice returns at once without owning the box.
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void StandardErrorDialogs::messageBox(const QString& text, const QString& title) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QStringLiteral("; "));
  std::fprintf(stderr, "movarix: %s: %s\n", qPrintable(title), qPrintable(line));
  std::fflush(stderr);
}

void ImmediateExit::endProcess(int code) {
  // _Exit runs no destructors or atexit handlers, so buffered output is flushed first.
  std::fflush(nullptr);
  std::_Exit(code);
}

int ApplicationKeyState::qtKeyFor(int virtualKey) {
  switch (virtualKey) {
    case 32:
      return Qt::Key_Space;
    case 27:
      return Qt::Key_Escape;
    case 13:
      return Qt::Key_Return;
    default:
      break;
  }
  // Digits and capital letters share their codes with Qt's keys.
  if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
    return virtualKey;
  }
  return -1;
}

std::uint16_t ApplicationKeyState::query(int virtualKey) {
  const int key = qtKeyFor(virtualKey);
  auto it = keys_.find(key);
  // Unmapped codes and keys never seen both read as 0.
  if (key < 0 || it == keys_.end()) return 0;
  std::uint16_t state = 0;
  if (it->down) state |= kDownNow;
  if (it->pressedSinceQuery) state |= kPressedSinceLastQuery;
  // Reading clears the press flag, so each press is reported to one query only.
  it->pressedSinceQuery = false;
  return state;
}

bool ApplicationKeyState::eventFilter(QObject* watched, QEvent* event) {
  // A key event is offered to each widget it propagates to; setting the flags is idempotent,
  // so seeing it more than once does no harm.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeat events are ignored, so holding a key counts as a single press.
    if (!key->isAutoRepeat()) {
      Flags& flags = keys_[key->key()];
      if (event->type() == QEvent::KeyPress) {
        if (!flags.down) flags.pressedSinceQuery = true;
        flags.down = true;
      } else {
        flags.down = false;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace movarix
