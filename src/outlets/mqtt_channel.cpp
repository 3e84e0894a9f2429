/*
 * Publishes the monitor's states to an MQTT broker as retained QoS 1 messages, along with Home
 * Assistant discovery configurations, and turns "ON"/"OFF" set commands into the owner's callback.
 * The constructor builds every topic and discovery payload into Shared's table of slots, then
 * starts a worker thread that owns the libmosquitto client. The public publish calls only replace
 * a slot's payload under the mutex and mark it dirty. The worker connects asynchronously, runs the
 * network loop in short turns and, once the broker accepts, pumps dirty slots in slot order with
 * at most kMaxInFlight awaiting acknowledgement. Destruction has the worker publish "offline",
 * disconnect and set finished, which the destructor waits for up to kStopTimeout.
 */
#include "outlets/mqtt_channel.h"

#include <mosquitto.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "outlets/mqtt_address.h"

namespace movarix {
namespace {

using Clock = std::chrono::steady_clock;

// How long one turn of the network loop may wait for the socket: a new state waits at most
// this before it is sent, since the loop cannot be woken from another thread.
constexpr int kLoopMs = 50;
// Of kStopTimeout, the time given to the broker to acknowledge "offline".
constexpr auto kGoodbyeTimeout = std::chrono::milliseconds(1200);
// A set command is "ON" or "OFF"; anything longer is not read.
constexpr int kMaxCommandBytes = 16;
// With QoS 1, libmosquitto's publish callback fires on the broker's acknowledgement, which is what
// onPublish counts as delivered.
constexpr int kQos = 1;

// These two are both the payloads published for a state and the only command payloads onMessage
// accepts after trimming and uppercasing.
const QByteArray kOn = QByteArrayLiteral("ON");
const QByteArray kOff = QByteArrayLiteral("OFF");
const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");

// Every topic the channel publishes, in the order they are sent after a connection: Home
// Assistant reads an entity's configuration before its state, and the monitor is online last.
enum Slot {
  // Each value indexes Shared::entries and is the slot stored in inFlight; pump walks the slots
  // from first to last, so this order is the sending order.
  kConfigMotion,
  kConfigCamera,
  kConfigRecording,
  kConfigArmed,
  kConfigLastAlarm,
  kConfigPicture,
  kMotion,
  kCamera,
  kRecording,
  kArmed,
  kAlarm,
  kLastAlarm,
  kPicture,
  kAvailability,
  // Not a topic: it is the size of the entries array and the bound of pump's loop.
  kSlotCount
};

QByteArray onOff(bool on) { return on ? kOn : kOff; }

// Home Assistant's node id allows A-Z a-z 0-9 _ -.
QString nodeOf(const QString& topic) {
  // Works on each UTF-16 code unit, so a character outside the BMP becomes two underscores; for
  // example "home/cam 1" becomes "home_cam_1".
  QString node = topic;
  for (QChar& c : node) {
    const char16_t u = c.unicode();
    const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '_' || u == '-';
    if (!kept) c = QLatin1Char('_');
  }
  return node;
}

// Turns a libmosquitto return code into one line of text; every code other than MOSQ_ERR_ERRNO
// goes through mosquitto_strerror.
QString reasonOf(int rc) {
  // MOSQ_ERR_ERRNO leaves the reason in errno; std::error_code's text is thread-safe.
  if (rc == MOSQ_ERR_ERRNO) {
    return QString::fromStdString(std::error_code(errno, std::generic_category()).message());
  }
  return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

// The state shared by the owning MqttChannel and the worker thread. It is held by shared_ptr, so a
// detached worker keeps it alive after the channel is gone.
struct MqttChannel::Shared {
  // One entry per Slot. Discovery slots and availability get a value in the constructor; state
  // slots get only a topic and stay without a value until a publish call sets one.
  struct Entry {
    std::string topic;
    QByteArray payload;
    bool hasValue = false;
    bool dirty = false;  // the value has not been handed to the broker since it changed
    int unacked = 0;     // the message id of the value handed over and not acknowledged yet
  };

  MqttConfig config;
  MqttAddress address;
  std::string clientId;
  std::string commandArmed;
  std::string commandRecording;

  // Guards everything below it up to the worker's own state.
  mutable std::mutex mutex;
  // Serves two purposes: it wakes a worker sleeping in waitToRetry when stopping is set, and it
  // wakes the destructor when finished is set.
  std::condition_variable wake;
  bool stopping = false;
  bool finished = false;
  std::array<Entry, kSlotCount> entries;
  // Holds connected and the failure and delivery times; waiting is not kept here but counted by
  // status() at read time.
  MqttStatus status;

  // Kept apart from mutex so that onCommand runs without blocking the publish calls. The
  // destructor takes this lock to clear callbacks, so it waits for a call already running.
  std::mutex callbackMutex;
  MqttCallbacks callbacks;

  // The worker's own state, touched only on its thread (libmosquitto's callbacks run there).
  mosquitto* mosq = nullptr;
  bool accepted = false;        // CONNACK with success on the current connection
  bool attemptTold = false;     // this attempt's failure is in status already
  QString lastError;            // the library's latest error line (OpenSSL's reason for TLS)
  std::map<int, int> inFlight;  // message id -> slot

  // Records only the reason and the time; it does not change connected, which the connect and
  // disconnect paths set.
  void fail(const QString& reason) {
    std::lock_guard lock(mutex);
    status.lastFailure = QDateTime::currentDateTimeUtc();
    status.failure = reason;
  }

  // An equal payload is a no-op, so calling publishMotion(true) twice sends once. A new payload
  // while an older one is still unacknowledged makes the slot dirty again, and pump hands over the
  // newer value.
  void set(Slot slot, const QByteArray& payload) {
    std::lock_guard lock(mutex);
    Entry& entry = entries[slot];
    if (entry.hasValue && entry.payload == payload) return;
    entry.payload = payload;
    entry.hasValue = true;
    entry.dirty = true;
  }

  void run();
  bool configure();
  QString linkFailure(int rc) const;
  void pump();
  void sayGoodbye();
  void onConnect(int rc);
  void onPublish(int mid);
  void onMessage(const mosquitto_message& message);
};

namespace {

// The user pointer is the Shared passed as `this` to mosquitto_new in configure.
MqttChannel::Shared* sharedOf(void* user) { return static_cast<MqttChannel::Shared*>(user); }

// Adds the fields every entity shares to the entity's own fields. With node "movarix" and object
// "motion", unique_id and object_id are both "movarix_motion". The identifiers "movarix_" + node
// put all six entities under one device.
QByteArray discoveryConfig(const MqttConfig& config, const QString& node, const QString& object,
                           const QString& name, QJsonObject fields) {
  const QString root = config.topic;
  fields.insert(QStringLiteral("name"), name);
  fields.insert(QStringLiteral("unique_id"), node + QLatin1Char('_') + object);
  fields.insert(QStringLiteral("object_id"), node + QLatin1Char('_') + object);
  fields.insert(QStringLiteral("availability_topic"), root + QStringLiteral("/availability"));
  fields.insert(QStringLiteral("payload_available"), QString::fromLatin1(kOnline));
  fields.insert(QStringLiteral("payload_not_available"), QString::fromLatin1(kOffline));
  fields.insert(
      QStringLiteral("device"),
      QJsonObject{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("movarix_") + node}},
                  {QStringLiteral("name"), config.deviceName},
                  {QStringLiteral("model"), QStringLiteral("Movarix")}});
  return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

}  // namespace

MqttChannel::MqttChannel(MqttConfig config, MqttCallbacks callbacks)
    : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  // The default is applied before validation, so an empty topic is checked as "movarix".
  if (config.topic.isEmpty()) config.topic = QStringLiteral("movarix");
  s.config = std::move(config);
  s.callbacks = std::move(callbacks);
  QString error;
  const std::optional<MqttAddress> address = parseMqttUrl(s.config.url, &error);
  // On any invalid part the worker is never started. worker_ stays unjoinable, so the destructor
  // returns at once, and status().failure carries the parser's error.
  if (!address || !validMqttTopic(s.config.topic, &error) ||
      !validMqttTopic(s.config.discoveryPrefix, &error)) {
    s.fail(error);
    return;
  }
  s.address = *address;
  // Draws a fresh 32-bit random number for each channel, in hex padded to eight digits; for
  // example 0x3fa gives "movarix-000003fa".
  s.clientId = "movarix-" + QString::number(QRandomGenerator::system()->generate(), 16)
                                .rightJustified(8, QLatin1Char('0'))
                                .toStdString();

  const MqttConfig& c = s.config;
  const QString root = c.topic;
  const QString node = nodeOf(root);
  // Joins the root and a leaf: with the root "movarix", "motion" gives "movarix/motion".
  const auto state = [&](const char* leaf) {
    return root + QLatin1Char('/') + QLatin1String(leaf);
  };
  // For example, "homeassistant/binary_sensor/movarix/motion/config" with the default prefix and
  // root.
  const auto configTopic = [&](const char* component, const char* object) {
    return c.discoveryPrefix + QLatin1Char('/') + QLatin1String(component) + QLatin1Char('/') +
           node + QLatin1Char('/') + QLatin1String(object) + QStringLiteral("/config");
  };
  const QString commandArmed = state("armed/set");
  const QString commandRecording = state("recording/set");
  // Kept as std::string so that onMessage can compare incoming topics on the worker thread without
  // touching Qt strings.
  s.commandArmed = commandArmed.toStdString();
  s.commandRecording = commandRecording.toStdString();
  const QJsonObject onOffPayloads{{QStringLiteral("payload_on"), QString::fromLatin1(kOn)},
                                  {QStringLiteral("payload_off"), QString::fromLatin1(kOff)}};
  // Switches need payload_on/off for the commands Home Assistant sends and state_on/off to read
  // their state topic; both pairs use "ON"/"OFF".
  const auto withOnOff = [&](QJsonObject fields) {
    for (auto it = onOffPayloads.begin(); it != onOffPayloads.end(); ++it) {
      fields.insert(it.key(), it.value());
    }
    fields.insert(QStringLiteral("state_on"), QString::fromLatin1(kOn));
    fields.insert(QStringLiteral("state_off"), QString::fromLatin1(kOff));
    return fields;
  };
  struct Discovery {
    Slot slot;
    const char* component;
    const char* object;
    QString name;
    QJsonObject fields;
  };
  // The names are the display names of the entities. last_alarm and picture both take their
  // attributes from R/alarm, which publishAlarm fills.
  const Discovery discoveries[] = {
      {kConfigMotion, "binary_sensor", "motion", QStringLiteral("运动"),
       QJsonObject{{QStringLiteral("state_topic"), state("motion")},
                   {QStringLiteral("device_class"), QStringLiteral("motion")},
                   {QStringLiteral("payload_on"), QString::fromLatin1(kOn)},
                   {QStringLiteral("payload_off"), QString::fromLatin1(kOff)}}},
      {kConfigCamera, "binary_sensor", "camera", QStringLiteral("摄像头"),
       QJsonObject{{QStringLiteral("state_topic"), state("camera")},
                   {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                   {QStringLiteral("payload_on"), QString::fromLatin1(kOn)},
                   {QStringLiteral("payload_off"), QString::fromLatin1(kOff)}}},
      {kConfigRecording, "switch", "recording", QStringLiteral("录像"),
       withOnOff(QJsonObject{{QStringLiteral("state_topic"), state("recording")},
                             {QStringLiteral("command_topic"), commandRecording},
                             {QStringLiteral("icon"), QStringLiteral("mdi:record-rec")}})},
      {kConfigArmed, "switch", "armed", QStringLiteral("布防"),
       withOnOff(QJsonObject{{QStringLiteral("state_topic"), state("armed")},
                             {QStringLiteral("command_topic"), commandArmed},
                             {QStringLiteral("icon"), QStringLiteral("mdi:shield-home")}})},
      {kConfigLastAlarm, "sensor", "last_alarm", QStringLiteral("最近报警"),
       QJsonObject{{QStringLiteral("state_topic"), state("last_alarm")},
                   {QStringLiteral("device_class"), QStringLiteral("timestamp")},
                   {QStringLiteral("json_attributes_topic"), state("alarm")}}},
      {kConfigPicture, "image", "picture", QStringLiteral("报警画面"),
       QJsonObject{{QStringLiteral("image_topic"), state("picture")},
                   {QStringLiteral("content_type"), QStringLiteral("image/jpeg")},
                   {QStringLiteral("json_attributes_topic"), state("alarm")}}},
  };
  // Discovery payloads start dirty, so they go out first on the first accepted connection, ahead
  // of the states, by slot order.
  for (const Discovery& d : discoveries) {
    Shared::Entry& entry = s.entries[d.slot];
    entry.topic = configTopic(d.component, d.object).toStdString();
    entry.payload = discoveryConfig(c, node, QLatin1String(d.object), d.name, d.fields);
    entry.hasValue = true;
    entry.dirty = true;
  }
  const std::pair<Slot, const char*> states[] = {
      {kMotion, "motion"},       {kCamera, "camera"},
      {kRecording, "recording"}, {kArmed, "armed"},
      {kAlarm, "alarm"},         {kLastAlarm, "last_alarm"},
      {kPicture, "picture"},     {kAvailability, "availability"}};
  // State slots get only their topic here; hasValue stays false, so nothing is sent for them until
  // a publish call sets them. Availability starts as "online".
  for (const auto& [slot, leaf] : states) s.entries[slot].topic = state(leaf).toStdString();
  s.entries[kAvailability].payload = kOnline;
  s.entries[kAvailability].hasValue = true;
  s.entries[kAvailability].dirty = true;

  // The lambda captures its own copy of shared_, so the worker's reference outlives the channel if
  // it is detached.
  worker_ = std::thread([shared = shared_] { shared->run(); });
}

// The worker notices stopping after at most one loop turn or an interrupted retry wait; it then
// says goodbye, which takes up to kGoodbyeTimeout, and sets finished.
MqttChannel::~MqttChannel() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  bool finished = false;
  {
    std::unique_lock lock(shared_->mutex);
    finished = shared_->wake.wait_for(lock, kStopTimeout, [&] { return shared_->finished; });
  }
  {
    // After this no command reaches the owner, even from a thread left running.
    std::lock_guard lock(shared_->callbackMutex);
    // onMessage calls onCommand while holding callbackMutex, so this line waits for any command
    // already being delivered.
    shared_->callbacks = {};
  }
  if (finished) {
    worker_.join();
  } else {
    worker_.detach();  // holds its own reference to the shared state
  }
}

void MqttChannel::publishMotion(bool moving) { shared_->set(kMotion, onOff(moving)); }
void MqttChannel::publishCamera(bool connected) { shared_->set(kCamera, onOff(connected)); }
void MqttChannel::publishRecording(bool recording) { shared_->set(kRecording, onOff(recording)); }
void MqttChannel::publishArmed(bool armed) { shared_->set(kArmed, onOff(armed)); }

// The alarm attributes and last_alarm are always updated. The picture slot changes only for a JPEG
// that is non-empty and within kMaxPictureBytes. For example, a 3 MB JPEG records a failure and
// leaves the previous picture retained.
void MqttChannel::publishAlarm(const QByteArray& jpeg, const QDateTime& time,
                               const QString& label) {
  // The value is in UTC, so the ISO text ends in "Z"; the same string goes into the attributes and
  // into last_alarm.
  const QString when = time.toUTC().toString(Qt::ISODate);
  QJsonObject attributes{{QStringLiteral("time"), when}};
  if (!label.isEmpty()) attributes.insert(QStringLiteral("label"), label);
  shared_->set(kAlarm, QJsonDocument(attributes).toJson(QJsonDocument::Compact));
  shared_->set(kLastAlarm, when.toUtf8());
  if (jpeg.size() > kMaxPictureBytes) {
    shared_->fail(QStringLiteral("the alarm's picture (%1 bytes) is over the limit of %2")
                      .arg(jpeg.size())
                      .arg(kMaxPictureBytes));
    return;
  }
  if (!jpeg.isEmpty()) shared_->set(kPicture, jpeg);
}

// waiting counts only slots that have a value and are either still to be sent or sent and not yet
// acknowledged. Right after a reconnection, every slot with a value counts.
MqttStatus MqttChannel::status() const {
  std::lock_guard lock(shared_->mutex);
  MqttStatus status = shared_->status;
  status.waiting = 0;
  for (const Shared::Entry& entry : shared_->entries) {
    if (entry.hasValue && (entry.dirty || entry.unacked != 0)) ++status.waiting;
  }
  return status;
}

// ---- the channel's thread ----

bool MqttChannel::Shared::configure() {
  // call_once runs mosquitto_lib_init only once per process, even if several channels are made.
  static std::once_flag initialised;
  std::call_once(initialised, [] { mosquitto_lib_init(); });
  // A clean session, with this Shared as the user pointer that every callback below gets back
  // through sharedOf.
  mosq = mosquitto_new(clientId.c_str(), true, this);
  if (!mosq) {
    fail(QStringLiteral("the MQTT client could not be made: ") + reasonOf(MOSQ_ERR_ERRNO));
    return false;
  }
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The will is a retained "offline" on the availability topic at QoS 1; the broker publishes it
  // if the connection ends without a clean disconnect. The steps below run only while rc is still
  // success, so one check covers them all.
  int rc = mosquitto_will_set(mosq, entries[kAvailability].topic.c_str(), kOffline.size(),
                              kOffline.constData(), kQos, true);
  if (rc == MOSQ_ERR_SUCCESS && !config.user.isEmpty()) {
    rc = mosquitto_username_pw_set(mosq, config.user.toUtf8().constData(),
                                   config.password.toUtf8().constData());
  }
  if (rc == MOSQ_ERR_SUCCESS && address.tls) {
    // The broker's certificate and name are verified (libmosquitto's default; never made
    // insecure), against the user's CA file or the system's store.
    if (!config.certificateFile.isEmpty()) {
      rc = mosquitto_tls_set(mosq, config.certificateFile.toLocal8Bit().constData(), nullptr,
                             nullptr, nullptr, nullptr);
    } else {
      rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    fail(QStringLiteral("the MQTT client could not be set up: ") + reasonOf(rc));
    return false;
  }
  // Keeps only error-level lines, for linkFailure to explain a TLS failure; lastError is cleared
  // before each attempt.
  mosquitto_log_callback_set(mosq, [](mosquitto*, void* user, int level, const char* text) {
    // Error lines name no secret (the library never logs the password).
    if ((level & MOSQ_LOG_ERR) != 0 && text) sharedOf(user)->lastError = QString::fromUtf8(text);
  });
  mosquitto_connect_callback_set(
      mosq, [](mosquitto*, void* user, int rc) { sharedOf(user)->onConnect(rc); });
  // accepted is worker-only state and is set without the lock; connected is shared and set under
  // it.
  mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* user, int) {
    Shared* s = sharedOf(user);
    s->accepted = false;
    std::lock_guard lock(s->mutex);
    s->status.connected = false;
  });
  mosquitto_publish_callback_set(
      mosq, [](mosquitto*, void* user, int mid) { sharedOf(user)->onPublish(mid); });
  mosquitto_message_callback_set(mosq, [](mosquitto*, void* user, const mosquitto_message* m) {
    if (m) sharedOf(user)->onMessage(*m);
  });
  return true;
}

// For example, rc MOSQ_ERR_TLS with a log line containing "certificate verify failed" gives the
// fixed sentence. Any other TLS failure gets the library's text followed by the last error line,
// if there is one.
QString MqttChannel::Shared::linkFailure(int rc) const {
  if (rc != MOSQ_ERR_TLS) return reasonOf(rc);
  if (lastError.contains(QLatin1String("certificate verify failed"))) {
    return QStringLiteral("the broker's certificate was refused (certificate verify failed)");
  }
  return lastError.isEmpty() ? reasonOf(rc) : reasonOf(rc) + QLatin1Char(' ') + lastError;
}

void MqttChannel::Shared::onConnect(int rc) {
  // A non-zero rc is the broker's refusal in CONNACK. attemptTold keeps run from replacing this
  // reason with the generic one when the loop then fails.
  if (rc != 0) {
    attemptTold = true;
    fail(QString::fromUtf8(mosquitto_connack_string(rc)));
    return;
  }
  accepted = true;
  // With a clean session, message ids from the previous connection will never be acknowledged, so
  // they are forgotten.
  inFlight.clear();
  for (const std::string* topic : {&commandArmed, &commandRecording}) {
    // Subscriptions are made again on each connection because a clean session drops them; the
    // result is not checked.
    mosquitto_subscribe(mosq, nullptr, topic->c_str(), kQos);
  }
  std::lock_guard lock(mutex);
  status.connected = true;
  // A new connection: everything again, since the broker may have lost its retained copies.
  for (Entry& entry : entries) {
    entry.dirty = entry.hasValue;
    entry.unacked = 0;
  }
}

// Only message ids pump or sayGoodbye recorded are tracked. The unacked check keeps a stale
// acknowledgement from clearing a newer value. For example, value A goes out as id 5 and B as id
// 6; when 5 is acknowledged, unacked stays 6.
void MqttChannel::Shared::onPublish(int mid) {
  const auto found = inFlight.find(mid);
  if (found == inFlight.end()) return;
  std::lock_guard lock(mutex);
  Entry& entry = entries[found->second];
  if (entry.unacked == mid) entry.unacked = 0;
  inFlight.erase(found);
  status.lastDelivered = QDateTime::currentDateTimeUtc();
}

void MqttChannel::Shared::onMessage(const mosquitto_message& message) {
  // A retained command is an old one, left on the broker by someone else: not obeyed.
  if (message.retain || !message.topic || message.payloadlen > kMaxCommandBytes) return;
  const std::string topic(message.topic);
  MqttSwitch which;
  if (topic == commandArmed) {
    which = MqttSwitch::Armed;
  } else if (topic == commandRecording) {
    which = MqttSwitch::Recording;
  } else {
    return;
  }
  // For example, " on\n" becomes "ON" and is obeyed; "true" matches neither value and is ignored.
  const QByteArray payload =
      QByteArray(static_cast<const char*>(message.payload), message.payloadlen).trimmed().toUpper();
  if (payload != kOn && payload != kOff) return;
  std::lock_guard lock(callbackMutex);
  if (callbacks.onCommand) callbacks.onCommand(which, payload == kOn);
}

// Clears dirty under the lock and publishes without it, so a set() during the publish marks the
// slot dirty again. The loop stops once kMaxInFlight ids are in flight; the remaining dirty slots
// wait for a later turn after acknowledgements.
void MqttChannel::Shared::pump() {
  for (int slot = 0; slot < kSlotCount && static_cast<int>(inFlight.size()) < kMaxInFlight;
       ++slot) {
    std::string topic;
    QByteArray payload;
    {
      std::lock_guard lock(mutex);
      Entry& entry = entries[slot];
      if (!entry.dirty) continue;
      entry.dirty = false;
      topic = entry.topic;
      payload = entry.payload;
    }
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.constData(), kQos, true);
    // For any error other than a missing connection, the slot stays clean, so this value is not
    // retried until it changes or the next connection marks everything dirty.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
      // Not a message this broker takes (too large for it, say): told, and not tried again.
      fail(QStringLiteral("%1 not sent: %2").arg(QString::fromStdString(topic), reasonOf(rc)));
      continue;
    }
    std::lock_guard lock(mutex);
    // Without a connection, the value is restored as dirty and nothing more is tried this turn.
    if (rc != MOSQ_ERR_SUCCESS) {
      entries[slot].dirty = true;  // sent after the next connection
      return;
    }
    // The acknowledgement arrives on this thread, after this.
    if (!entries[slot].dirty) entries[slot].unacked = mid;
    inFlight[mid] = slot;
  }
}

// Only an accepted connection gets the goodbye. It loops until "offline" is acknowledged, the
// connection drops, or 1200 ms pass. The extra loop turn after mosquitto_disconnect lets the
// DISCONNECT packet be written.
void MqttChannel::Shared::sayGoodbye() {
  if (!accepted) return;
  int mid = 0;
  if (mosquitto_publish(mosq, &mid, entries[kAvailability].topic.c_str(), kOffline.size(),
                        kOffline.constData(), kQos, true) == MOSQ_ERR_SUCCESS) {
    inFlight[mid] = kAvailability;
    const auto deadline = Clock::now() + kGoodbyeTimeout;
    while (accepted && inFlight.count(mid) != 0 && Clock::now() < deadline) {
      if (mosquitto_loop(mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  // A clean disconnection: the broker drops the will, "offline" having been said.
  mosquitto_disconnect(mosq);
  mosquitto_loop(mosq, kLoopMs, 1);
}

void MqttChannel::Shared::run() {
  // If configure fails, the thread goes straight to setting finished, so the destructor does not
  // wait out kStopTimeout.
  if (configure()) {
    auto retry = kFirstRetry;
    bool linked = false;  // a socket is open or opening
    Clock::time_point attemptStart;
    const auto stopping_ = [this] {
      std::lock_guard lock(mutex);
      return stopping;
    };
    // Sleeps the current wait, ending early on stopping, then doubles it: 2, 4, 8, ... 512 s, then
    // 600 s from there on.
    const auto waitToRetry = [&] {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, retry, [&] { return stopping; });
      retry = std::min<std::chrono::seconds>(retry * 2, kLastRetry);
    };
    while (!stopping_()) {
      if (!linked) {
        attemptTold = false;
        lastError.clear();
        attemptStart = Clock::now();
        // Looks the host up and starts the TCP connection without waiting for it.
        const int rc = mosquitto_connect_async(mosq, address.host.toUtf8().constData(),
                                               address.port, config.keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
          fail(linkFailure(rc));
          waitToRetry();
          continue;
        }
        linked = true;
      }
      // A failure here means the connection was lost or never came up; the client is reconnected
      // from the top of the loop after the wait.
      const int rc = mosquitto_loop(mosq, kLoopMs, 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        if (!attemptTold) fail(linkFailure(rc));
        linked = false;
        accepted = false;
        {
          std::lock_guard lock(mutex);
          status.connected = false;
        }
        waitToRetry();
        continue;
      }
      // Once accepted, the backoff restarts at its first wait, and dirty slots are pumped after
      // every loop turn of at most kLoopMs.
      if (accepted) {
        retry = kFirstRetry;
        pump();
      } else if (Clock::now() - attemptStart > kConnectTimeout) {
        fail(QStringLiteral("no answer from the broker within %1 s")
                 .arg(std::chrono::seconds(kConnectTimeout).count()));
        mosquitto_disconnect(mosq);
        linked = false;
        waitToRetry();
      }
    }
    sayGoodbye();
    mosquitto_destroy(mosq);
    mosq = nullptr;
  }
  {
    std::lock_guard lock(mutex);
    finished = true;
    status.connected = false;
  }
  wake.notify_all();
}

}  // namespace movarix
