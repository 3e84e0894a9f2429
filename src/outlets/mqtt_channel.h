#pragma once
// The monitor's states on an MQTT broker, with Home Assistant's discovery messages so that its
// entities appear by themselves (libmosquitto, MQTT 3.1.1). With the root topic R (mqttTopic,
// "movarix" by default), its node N (R with every character other than A-Z a-z 0-9 _ - made
// "_") and the discovery prefix P ("homeassistant"), all retained, QoS 1:
//   R/availability       "online"; "offline" when the channel ends, and as the last will
//   R/motion             "ON" / "OFF"                  P/binary_sensor/N/motion/config
//   R/camera             "ON" / "OFF" (connected)      P/binary_sensor/N/camera/config
//   R/recording          "ON" / "OFF"                  P/switch/N/recording/config
//   R/armed              "ON" / "OFF"                  P/switch/N/armed/config
//   R/last_alarm         the time, ISO 8601 UTC        P/sensor/N/last_alarm/config
//   R/picture            the alarm's JPEG bytes        P/image/N/picture/config
//   R/alarm              {"time": ..., "label": ...}   (the attributes of the two above)
// and it listens on R/recording/set and R/armed/set for "ON" or "OFF" from Home Assistant.
//
// States, not events: the channel keeps the latest value of each topic and sends what changed
// once the broker is reached, and everything again after each reconnection; so what waits is
// bounded by the topics above, never by how often a state changes. At most kMaxInFlight
// messages await the broker's acknowledgement at once.
//
// All network work (the name lookup included) is on the channel's own thread; the publish
// functions and status() only take a short lock, from any thread. Reconnection backs off from
// kFirstRetry to kLastRetry. A password is never printed, logged or put in status().

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace movarix {

struct MqttConfig {
  QString url;                                // mqttUrl: mqtt://host[:port], mqtts://...
  QString user;                               // mqttUser; empty: none
  QString password;                           // mqttPassword
  QString topic = QStringLiteral("movarix");  // mqttTopic: the root of the states
  QString certificateFile;                    // notifyCertificate: CA file for mqtts://;
                                              // empty: the system's store
  QString discoveryPrefix = QStringLiteral("homeassistant");
  QString deviceName = QStringLiteral("Movarix");  // the device's name in Home Assistant
  int keepAliveSeconds = 30;                       // the broker declares the will after 1.5x
};

enum class MqttSwitch { Armed, Recording };

struct MqttCallbacks {
  // A set command from the broker: "ON" or "OFF" on R/armed/set or R/recording/set. Called on
  // the channel's thread; it must not wait for the thread that destroys the channel (post it
  // to the owner's thread). The channel publishes the state only when told by publishArmed or
  // publishRecording, so Home Assistant shows what the monitor did, not what it asked.
  std::function<void(MqttSwitch which, bool on)> onCommand;
};

struct MqttStatus {
  bool connected = false;   // the broker accepted the connection and it is up
  QDateTime lastDelivered;  // the latest acknowledgement by the broker (UTC); invalid: none yet
  QDateTime lastFailure;    // the latest failure (UTC); invalid: none
  QString failure;          // its reason in one line, e.g. "Connection Refused: not authorised."
  int waiting = 0;          // topics whose latest value the broker has not acknowledged
};

class MqttChannel {
 public:
  // Waits before reconnecting: from the first up to the last, doubling.
  static constexpr std::chrono::seconds kFirstRetry{2};
  static constexpr std::chrono::seconds kLastRetry{600};
  // A connection the broker has not accepted within this is given up and tried again.
  static constexpr std::chrono::seconds kConnectTimeout{10};
  // Destruction waits at most this for "offline" to be acknowledged and the thread to end.
  static constexpr std::chrono::milliseconds kStopTimeout{2000};
  // A picture larger than this is not sent (the alarm's picture is at most 300 KB).
  static constexpr int kMaxPictureBytes = 2 * 1024 * 1024;
  static constexpr int kMaxInFlight = 8;

  // Starts connecting at once on the channel's thread. A config that cannot work (the address
  // or the topic) starts nothing: status().failure says why.
  MqttChannel(MqttConfig config, MqttCallbacks callbacks);
  // Publishes "offline" and disconnects cleanly, waiting at most kStopTimeout; a thread still
  // stuck after that (a name lookup) is left to end by itself and calls nothing back.
  ~MqttChannel();
  MqttChannel(const MqttChannel&) = delete;
  MqttChannel& operator=(const MqttChannel&) = delete;

  void publishMotion(bool moving);
  // The alarm's picture (JPEG bytes), its time and its label (empty when not known).
  void publishAlarm(const QByteArray& jpeg, const QDateTime& time, const QString& label);
  void publishCamera(bool connected);
  void publishRecording(bool recording);
  void publishArmed(bool armed);

  MqttStatus status() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace movarix
