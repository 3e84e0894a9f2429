#pragma once
// Platform services the system uses, each behind a small interface so that tests can put
// fakes in their place. The real implementations are in desktop_services.h and audio_qt.h;
// everything is used on the user-interface thread only. Video sources have interfaces of their
// own (sources/capture_driver.h).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <cstdint>

namespace movarix {

// Milliseconds from a steady clock as a 64-bit value: it never wraps in the life of a program.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t uptimeMs() const = 0;
};

// Opens an address in the user's default browser. Returns false when it could not.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool openUrl(const QUrl& url) = 0;
};

// Plays a complete WAV file once, asynchronously: the call returns at once and the sound plays
// in the background. Without an output device the play is skipped silently.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual void playWavOnce(const QByteArray& wav) = 0;
};

// Application-wide key state, fed by the program's own key events (keys are not watched
// outside the program). query() returns kDownNow | kPressedSinceLastQuery bits as an
// asynchronous key-state poll does, and clears the "pressed since" bit.
class KeyState {
 public:
  static constexpr std::uint16_t kDownNow = 0x8000;
  static constexpr std::uint16_t kPressedSinceLastQuery = 0x0001;
  virtual ~KeyState() = default;
  // virtualKey uses the classic key codes: 32 is the space bar.
  virtual std::uint16_t query(int virtualKey) = 0;
};

// A modal message box with an OK button only, no icon and no owner window.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void messageBox(const QString& text, const QString& title) = 0;
  // The same box without waiting: shown, and the call returns at once (for an answer that
  // must not wait for the user, such as the page's).
  virtual void notice(const QString& text, const QString& title) = 0;
};

// Ends the process at once with the given exit code, after the exit routine has run.
class ProcessExit {
 public:
  virtual ~ProcessExit() = default;
  virtual void endProcess(int code) = 0;
};

// Shows a desktop notification, asynchronously: the call returns at once. Each notification
// replaces the one this notifier showed before rather than stacking under it. Without a
// notification service nothing is shown.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // picture: shown with the notification where the service shows pictures; may be null.
  virtual void show(const QString& summary, const QString& body, const QImage& picture) = 0;
};

// Everything platform-dependent the program reaches, plus the folders it works in.
// The pointers are not owned and must outlive every window.
struct Services {
  Clock* clock = nullptr;
  UrlOpener* urls = nullptr;
  AudioOutput* audio = nullptr;
  KeyState* keys = nullptr;
  Dialogs* dialogs = nullptr;
  ProcessExit* exit = nullptr;
  // Folder of the executable: the help page is found from it.
  QString runDir;
  // Folder for the per-tick debug frame files; the program never creates it.
  QString debugFolder;
  // Folder the recording store lives below: runDir for a portable copy, the user's data folder
  // for an installed program (see runtime/program_folders.h).
  QString dataDir;
  // Desktop notifications at an alarm; null: none.
  Notifier* notifier = nullptr;
};

}  // namespace movarix
