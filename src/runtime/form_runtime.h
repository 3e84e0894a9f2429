#pragma once
// The program-wide facilities of the form runtime: the one exit routine and the exit facility,
// event processing, waiting with events, opening addresses and the message box.

#include <QString>
#include <functional>

#include "runtime/services.h"

namespace movarix {

// The title of every message box that reports a failure.
inline const QString kErrorTitle = QStringLiteral("错误");

class FormRuntime {
 public:
  explicit FormRuntime(Services& services) : services_(services) {}

  // The routine run once when the program ends (by the end of the message loop or by the exit
  // facility); a later registration replaces an earlier one.
  void registerExitRoutine(std::function<void()> routine);
  // Runs the registered routine unless it has run already.
  void runExitRoutine();
  int exitRoutineRuns() const { return exitRoutineRuns_; }

  // The exit facility: runs the exit routine, then ends the process with the code.
  void exitProgram(int code);
  // True once the exit facility has been used (a fake process exit returns to the caller).
  bool exitRequested() const { return exitRequested_; }

  // Delivers every event already queued, then returns.
  static void processEvents();
  // Waits ms milliseconds while handling events.
  static void delayWithEvents(int ms);

  bool openUrl(const QUrl& url);
  void messageBox(const QString& text, const QString& title);

 private:
  Services& services_;
  std::function<void()> exitRoutine_;
  int exitRoutineRuns_ = 0;
  bool exitRequested_ = false;
};

}  // namespace movarix
