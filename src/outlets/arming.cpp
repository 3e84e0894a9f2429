/*
 * Holds the armed flag in memory, seeded at construction from the first 256 bytes of the state
 * file, and on each setArmed rewrites that file only when the value flips, then calls every
 * registered listener in the order they registered. Listeners carry integer keys from a counter
 * starting at 1, and forget removes by key.
 */
#include "outlets/arming.h"

#include <QFile>
#include <QSaveFile>

namespace movarix {

const char* armSourceName(ArmSource source) {
  switch (source) {
    case ArmSource::CommandLine:
      return "command line";
    case ArmSource::Tray:
      return "tray";
    case ArmSource::Page:
      return "page";
    case ArmSource::Mqtt:
      return "mqtt";
    case ArmSource::Schedule:
      return "schedule";
    case ArmSource::Lock:
      return "lock";
    case ArmSource::Stored:
      break;
  }
  return "stored";
}

Arming::Arming(QString stateFile) : file_(std::move(stateFile)) {
  if (file_.isEmpty()) return;
  QFile f(file_);
  // A few bytes; anything longer is not this file.
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.read(256);
  // Later lines win: a file holding armed=true and then armed=false starts disarmed, and a file
  // with neither line keeps the default, armed.
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray l = line.trimmed();
    if (l == "armed=false") armed_ = false;
    if (l == "armed=true") armed_ = true;
  }
}

void Arming::setArmed(bool armed, ArmSource source) {
  const bool changed = armed != armed_;
  armed_ = armed;
  source_ = source;
  if (changed && !file_.isEmpty()) {
    QSaveFile f(file_);
    const QByteArray text = QByteArray("[state]\narmed=") + (armed ? "true" : "false") + "\n";
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
      writeError_ = f.errorString();
    } else {
      writeError_.clear();
    }
  }
  // Listeners run from a copy, so one that calls listen or forget during the loop leaves the
  // iteration intact; one forgotten mid-loop is still called this time.
  const auto listeners = listeners_;
  for (const Entry& e : listeners) e.listener(armed, source);
}

int Arming::listen(Listener listener) {
  const int key = nextKey_++;
  listeners_.push_back({key, std::move(listener)});
  return key;
}

void Arming::forget(int key) {
  std::erase_if(listeners_, [key](const Entry& e) { return e.key == key; });
}

}  // namespace movarix
