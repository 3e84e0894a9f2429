/*
 * Hands URL opening, message boxes and process exit to the matching Services members, doing
 * nothing (or returning false) when a service is absent.
 */
#include "runtime/form_runtime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace movarix {

void FormRuntime::registerExitRoutine(std::function<void()> routine) {
  exitRoutine_ = std::move(routine);
}

void FormRuntime::runExitRoutine() {
  // The counter makes a second call a no-op, whichever way the program ended first (end of the
  // message loop or exitProgram).
  if (exitRoutineRuns_ > 0) return;
  ++exitRoutineRuns_;
  if (exitRoutine_) exitRoutine_();
}

void FormRuntime::exitProgram(int code) {
  exitRequested_ = true;
  runExitRoutine();
  // The flag is set before the process ends, so a fake exit that returns still shows the request.
  if (services_.exit) services_.exit->endProcess(code);
}

void FormRuntime::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void FormRuntime::delayWithEvents(int ms) {
  QEventLoop loop;
  // Never shorter than asked: the default coarse timer may end a wait of 2 s or more early.
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool FormRuntime::openUrl(const QUrl& url) {
  return services_.urls ? services_.urls->openUrl(url) : false;
}

void FormRuntime::messageBox(const QString& text, const QString& title) {
  if (services_.dialogs) services_.dialogs->messageBox(text, title);
}

}  // namespace movarix
