#pragma once
// What goes to the phone, and when: the deciding half of the pushes (push_delivery.h sends).
// One message an episode of alarms (recording/alarm_episodes.h: the rule the page's list of
// alarms follows) with its first picture, and, when asked, one at its end; once each the camera
// lost for longer than cameraLostMs and back, tampering as the detector tells it, and recording
// stopped by the disk guard or the size cap. Only while armed. User-interface thread only: it
// hears the monitor's events and the clock, and hands messages to a sink that returns at once.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

#include "outlets/arming.h"
#include "outlets/monitor_events.h"
#include "outlets/push_message.h"
#include "recording/alarm_episodes.h"
#include "runtime/services.h"

namespace movarix {

struct NotifyRules {
  // Alarms this close together are one episode (notifyGapSeconds).
  std::int64_t gapMs = kNotifyEpisodeGapMs;
  // A message when an episode ends (notifyEnd): how long it lasted, how many alarms it held.
  bool episodeEnd = false;
  // The camera gone this long is told; a shorter loss is not.
  std::int64_t cameraLostMs = 30'000;
  // The page as the phone sees it (webUrl); empty: no link.
  QString webUrl;
};

class PushNotifier {
 public:
  using Sink = std::function<void(const PushMessage&)>;
  // clock and arming (not owned) outlive this object.
  PushNotifier(const Clock& clock, const Arming& arming, NotifyRules rules, Sink sink);
  ~PushNotifier();
  PushNotifier(const PushNotifier&) = delete;
  PushNotifier& operator=(const PushNotifier&) = delete;

  // One of the monitor's events, as heard.
  void heard(const MonitorEvent& event);
  // Looks at the clock: an episode that has ended, a camera gone long enough. Called about once
  // a second (and by the tests with their own clock).
  void poll();
  // Polls every periodMs from the event loop from now on.
  void startPolling(int periodMs = 1'000);

  // A test message as now, with this picture (null: none).
  PushMessage testMessage(const QImage& picture) const;

  const NotifyRules& rules() const { return rules_; }
  std::uint64_t made() const { return serial_; }

 private:
  struct Episode {
    std::int64_t startMs;
    std::int64_t lastMs;
    std::int64_t alarms;
  };
  void hand(PushMessage message);
  void tellEpisodeEnd(const Episode& episode);
  QString linkToAlarms() const;
  QString timeLine(const QDateTime& when) const;

  const Clock& clock_;
  const Arming& arming_;
  NotifyRules rules_;
  Sink sink_;
  EpisodeTracker episodes_;
  bool episodeOpen_ = false;  // an episode was told and its end not yet
  QDateTime episodeStart_;
  QString episodeLabel_;
  bool cameraLost_ = false;
  bool cameraLostTold_ = false;
  std::int64_t cameraLostMs_ = 0;
  QDateTime cameraLostAt_;
  QString cameraLostReason_;
  bool tamperTold_ = false;
  std::uint64_t serial_ = 0;
  std::unique_ptr<QTimer> pollTimer_;
};

}  // namespace movarix
