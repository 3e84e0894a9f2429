#pragma once
// Armed or not: whether alarms are pushed to the phone. Disarmed, the monitor detects, records,
// shows and sounds as ever; only the pushes stay quiet. The state is kept in a small file of the
// program's (armed.ini in its data folder) so that it survives a restart. Set from the command
// line (--armed), the tray's menu, the page's switch, MQTT, the arming schedule and the desktop's
// lock, each through setArmed() with its source. User-interface thread only.

#include <QString>
#include <functional>
#include <vector>

namespace movarix {

enum class ArmSource { Stored, CommandLine, Tray, Page, Mqtt, Schedule, Lock };
// "stored", "command line", "tray", "page", "mqtt", "schedule", "lock".
const char* armSourceName(ArmSource source);

class Arming {
 public:
  // Armed unless the file says otherwise; an empty path keeps the state in memory only.
  explicit Arming(QString stateFile = QString());

  bool armed() const { return armed_; }
  ArmSource source() const { return source_; }
  // Sets the state, writes the file when it changed, and tells every listener (also when the
  // state stays, so that a source's explicit word is heard).
  void setArmed(bool armed, ArmSource source);

  using Listener = std::function<void(bool armed, ArmSource source)>;
  int listen(Listener listener);
  void forget(int key);
  // The write that failed last ("" when none), for one line at start-up.
  const QString& writeError() const { return writeError_; }

 private:
  QString file_;
  bool armed_ = true;
  ArmSource source_ = ArmSource::Stored;
  QString writeError_;
  struct Entry {
    int key;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  int nextKey_ = 1;
};

}  // namespace movarix
