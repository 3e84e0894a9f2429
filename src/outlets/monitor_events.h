#pragma once
// The one place the monitor's outlets listen to: an alarm (the tone, the user's command, the
// desktop notification, the tray, the page), recording started or stopped, and the camera lost
// or back. The detection tick and the window raise each event once; every listener hears it,
// in the order they registered. User-interface thread only.

#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

namespace movarix {

struct MonitorEvent {
  enum class Kind { Alarm, Recording, Camera, Tamper };
  Kind kind = Kind::Alarm;
  // Alarm: its local time and the frame as captured (null when the capture failed).
  QDateTime when;
  QImage picture;
  // Alarm: what the alarm is about when a classifier knows it ("有人"); empty: not known.
  QString label;
  // Recording: on afterwards, and what the window said about it (empty: nothing).
  bool recording = false;
  QString message;
  // Camera: lost (else back), with the words the preview shows.
  bool cameraLost = false;
  QString reason;
  // Tamper: the camera covered, dazzled or turned, as the detector tells it; reason says how,
  // picture is the frame as captured.

  static MonitorEvent alarm(const QImage& picture, const QDateTime& when,
                            const QString& label = QString());
  static MonitorEvent tamper(const QImage& picture, const QDateTime& when, const QString& reason);
  static MonitorEvent recordingChanged(bool on, const QString& message);
  static MonitorEvent camera(bool lost, const QString& reason);
};

class MonitorEvents {
 public:
  using Listener = std::function<void(const MonitorEvent&)>;

  // Returns a key for forget().
  int listen(Listener listener);
  void forget(int key);
  // Calls every listener once, on the calling thread. A listener keeps it short: what takes
  // time (a process, a file) is only noted, and done after the tick.
  void raise(const MonitorEvent& event) const;

  std::size_t listeners() const { return listeners_.size(); }

 private:
  struct Entry {
    int key;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  int nextKey_ = 1;
};

}  // namespace movarix
