#pragma once
// What the page asks of the running monitor. The page's server calls from its own threads; the
// monitor's side answers at once from a copy it keeps current, and hands recording on or off
// to the window's thread without waiting for it.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace movarix {

struct MonitorStatus {
  enum class State { Waiting, Watching, Recording, Lost };
  State state = State::Waiting;
  // What the preview shows while the camera is lost (or awaited); empty while watching.
  QString reason;
  int strength = 0;  // the latest tick's motion strength
  // The latest alarm since start, in ms since the epoch (UTC); 0 for none.
  std::int64_t lastAlarmMs = 0;
  // Free bytes on the recording folder's file system; -1 when not known.
  std::int64_t freeBytes = -1;
  // While recording: its rows and its elapsed seconds so far.
  std::int64_t recordingRows = 0;
  double recordingSeconds = 0;
};

// What asking for recording on or off from the page did.
struct RecordOutcome {
  bool recording = false;  // recording afterwards
  // What the window said about it (the free-space guard, a database that could not be
  // opened, ...), in the window's own words; empty when it said nothing.
  QString message;
};

class MonitorLink {
 public:
  virtual ~MonitorLink() = default;
  // Any thread; never waits for the window's thread.
  virtual MonitorStatus status() const = 0;
  // Any thread: recording on or off on the window's thread, by the path the user's own button
  // takes, except that no message box there holds the answer back; asking for what already is
  // changes nothing. done is called at most once, on any thread (not when the window goes
  // first).
  virtual void setRecording(bool on, std::function<void(RecordOutcome)> done) = 0;
  // The recording database, which the page only reads.
  virtual QString databasePath() const = 0;
};

// The events every open page hears at once: alarms, recording started and stopped, camera lost
// and back. name is the event's name ("alarm", "recording", "camera"); json its data, one line.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread; never blocks.
  virtual void publishEvent(const QByteArray& name, const QByteArray& json) = 0;
};

}  // namespace movarix
