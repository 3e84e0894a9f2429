#pragma once
// The real platform services of a desktop session (the camera and audio ones have files of
// their own): the steady clock, the browser, the message box, the process exit and the
// application-wide key state.

#include <QHash>
#include <QObject>

#include "runtime/services.h"

namespace movarix {

// Why the windowing system cannot be reached, before Qt tries (and aborts the process when it
// cannot): a one-line message when neither a platform is chosen (QT_QPA_PLATFORM or
// "-platform" among the arguments) nor an X or Wayland display is set, or when the chosen X
// or Wayland platform has no display; empty when there is a display to try.
QString missingDisplayMessage(int argc, const char* const* argv);

class SteadyClock : public Clock {
 public:
  std::int64_t uptimeMs() const override;
};

class DesktopUrlOpener : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override;
};

class DesktopDialogs : public Dialogs {
 public:
  void messageBox(const QString& text, const QString& title) override;
  void notice(const QString& text, const QString& title) override;
};

// Messages as lines on standard error, "title: text", for a program without a screen (a box
// there would wait for ever for a click nobody can make).
class StandardErrorDialogs : public Dialogs {
 public:
  void messageBox(const QString& text, const QString& title) override;
  void notice(const QString& text, const QString& title) override { messageBox(text, title); }
};

// Ends the process at once; the database needs no closing (every row is committed).
class ImmediateExit : public ProcessExit {
 public:
  [[noreturn]] void endProcess(int code) override;
};

// Watches the key events of the whole application. Install with
// qApp->installEventFilter(&keys).
class ApplicationKeyState : public QObject, public KeyState {
  Q_OBJECT
 public:
  std::uint16_t query(int virtualKey) override;

  // Maps a classic virtual-key code to a Qt key (space, Esc, Enter, digits, letters).
  static int qtKeyFor(int virtualKey);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Flags {
    bool down = false;
    bool pressedSinceQuery = false;
  };
  QHash<int, Flags> keys_;
};

}  // namespace movarix
