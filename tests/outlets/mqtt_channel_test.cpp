// The MQTT channel against the real mosquitto broker on 127.0.0.1, read and driven with
// mosquitto_sub and mosquitto_pub: Home Assistant's discovery messages and the states, retained;
// set commands reaching the owner; "offline" on a clean end and as the last will when the
// program dies; a password file; a broker that goes and comes back. And the address's parser.

#include "outlets/mqtt_channel.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

#include "outlets/mqtt_address.h"
#include "outlets/mqtt_broker.h"
#include "support/fakes.h"

namespace movarix {
namespace {

using test::kMqttWaitMs;
using test::MosquittoBroker;
using test::TopicReader;

bool settled(const MqttChannel& channel) {
  return test::waitFor(
      [&] {
        const MqttStatus status = channel.status();
        return status.connected && status.waiting == 0 && status.lastDelivered.isValid();
      },
      kMqttWaitMs);
}

QJsonObject json(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

class MqttChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = test::mqttToolsMissing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const QString error = broker.start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }

  MqttConfig config() const {
    MqttConfig c;
    c.url = broker.url();
    return c;
  }

  MosquittoBroker broker;
};

TEST_F(MqttChannelTest, PublishesDiscoveryAndRetainedStatesAndSaysOfflineAtTheEnd) {
  auto channel = std::make_unique<MqttChannel>(config(), MqttCallbacks{});
  const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0 picture \0 bytes \xff\xd9", 24);
  const QDateTime when(QDate(2026, 12, 15), QTime(9, 5, 7), Qt::UTC);
  channel->publishMotion(true);
  channel->publishCamera(true);
  channel->publishRecording(false);
  channel->publishArmed(true);
  channel->publishAlarm(jpeg, when, QStringLiteral("person"));
  ASSERT_TRUE(settled(*channel)) << channel->status().failure.toStdString();
  EXPECT_TRUE(channel->status().failure.isEmpty()) << channel->status().failure.toStdString();

  // A client that comes later gets everything from the broker's retained copies.
  TopicReader reader(broker, {QStringLiteral("movarix/#"), QStringLiteral("homeassistant/#")});
  const std::map<QString, QByteArray> states{
      {QStringLiteral("movarix/availability"), "online"},
      {QStringLiteral("movarix/motion"), "ON"},
      {QStringLiteral("movarix/camera"), "ON"},
      {QStringLiteral("movarix/recording"), "OFF"},
      {QStringLiteral("movarix/armed"), "ON"},
      {QStringLiteral("movarix/last_alarm"), "2026-12-15T09:05:07Z"},
      {QStringLiteral("movarix/alarm"), R"({"label":"person","time":"2026-12-15T09:05:07Z"})"},
      {QStringLiteral("movarix/picture"), jpeg}};
  const QStringList configs{QStringLiteral("homeassistant/binary_sensor/movarix/motion/config"),
                            QStringLiteral("homeassistant/binary_sensor/movarix/camera/config"),
                            QStringLiteral("homeassistant/switch/movarix/recording/config"),
                            QStringLiteral("homeassistant/switch/movarix/armed/config"),
                            QStringLiteral("homeassistant/sensor/movarix/last_alarm/config"),
                            QStringLiteral("homeassistant/image/movarix/picture/config")};
  ASSERT_TRUE(reader.waitUntil([&](const TopicReader& r) {
    return r.latest.size() >= states.size() + configs.size();
  })) << reader.latest.size();
  EXPECT_EQ(reader.latest.size(), states.size() + configs.size());
  for (const auto& [topic, payload] : states) {
    SCOPED_TRACE(topic.toStdString());
    ASSERT_EQ(reader.latest.count(topic), 1u);
    EXPECT_EQ(reader.latest[topic].payload, payload);
    EXPECT_TRUE(reader.latest[topic].retained);
  }
  for (const QString& topic : configs) {
    SCOPED_TRACE(topic.toStdString());
    ASSERT_EQ(reader.latest.count(topic), 1u);
    EXPECT_TRUE(reader.latest[topic].retained);
    const QJsonObject c = json(reader.latest[topic].payload);
    EXPECT_EQ(c[QStringLiteral("availability_topic")].toString(),
              QStringLiteral("movarix/availability"));
    EXPECT_TRUE(c[QStringLiteral("unique_id")].toString().startsWith(QStringLiteral("movarix_")));
    EXPECT_EQ(c[QStringLiteral("device")][QStringLiteral("identifiers")][0].toString(),
              QStringLiteral("movarix_movarix"));
    EXPECT_FALSE(c[QStringLiteral("name")].toString().isEmpty());
  }
  const QJsonObject motion = json(reader.latest[configs[0]].payload);
  EXPECT_EQ(motion[QStringLiteral("state_topic")].toString(), QStringLiteral("movarix/motion"));
  EXPECT_EQ(motion[QStringLiteral("device_class")].toString(), QStringLiteral("motion"));
  EXPECT_EQ(json(reader.latest[configs[1]].payload)[QStringLiteral("device_class")].toString(),
            QStringLiteral("connectivity"));
  const QJsonObject armed = json(reader.latest[configs[3]].payload);
  EXPECT_EQ(armed[QStringLiteral("state_topic")].toString(), QStringLiteral("movarix/armed"));
  EXPECT_EQ(armed[QStringLiteral("command_topic")].toString(), QStringLiteral("movarix/armed/set"));
  EXPECT_EQ(json(reader.latest[configs[2]].payload)[QStringLiteral("command_topic")].toString(),
            QStringLiteral("movarix/recording/set"));
  const QJsonObject lastAlarm = json(reader.latest[configs[4]].payload);
  EXPECT_EQ(lastAlarm[QStringLiteral("device_class")].toString(), QStringLiteral("timestamp"));
  EXPECT_EQ(lastAlarm[QStringLiteral("state_topic")].toString(),
            QStringLiteral("movarix/last_alarm"));
  const QJsonObject picture = json(reader.latest[configs[5]].payload);
  EXPECT_EQ(picture[QStringLiteral("image_topic")].toString(), QStringLiteral("movarix/picture"));
  EXPECT_EQ(picture[QStringLiteral("content_type")].toString(), QStringLiteral("image/jpeg"));

  // A change reaches the client that is there; an unchanged state is not sent again.
  const size_t before = reader.all.size();
  channel->publishArmed(true);
  channel->publishMotion(false);
  ASSERT_TRUE(reader.waitFor(QStringLiteral("movarix/motion"), "OFF"));
  EXPECT_EQ(reader.all.size(), before + 1);

  // A clean end says so.
  channel.reset();
  ASSERT_TRUE(reader.waitFor(QStringLiteral("movarix/availability"), "offline"));
}

TEST_F(MqttChannelTest, SetCommandsReachTheOwnerAndOthersDoNot) {
  // A command left retained on the broker is old: not obeyed.
  ASSERT_TRUE(broker.publish({QStringLiteral("-r"), QStringLiteral("-t"),
                              QStringLiteral("home/cam1/armed/set"), QStringLiteral("-m"),
                              QStringLiteral("ON")}));
  std::mutex mutex;
  std::vector<std::pair<MqttSwitch, bool>> commands;
  MqttConfig c = config();
  c.topic = QStringLiteral("home/cam1");
  MqttChannel channel(c, MqttCallbacks{[&](MqttSwitch which, bool on) {
                        std::lock_guard lock(mutex);
                        commands.emplace_back(which, on);
                      }});
  ASSERT_TRUE(settled(channel)) << channel.status().failure.toStdString();
  const std::pair<const char*, const char*> sent[] = {
      {"home/cam1/armed/set", "OFF"},    {"home/cam1/recording/set", "on"},
      {"home/cam1/armed/set", "MAYBE"},  {"home/cam1/armed/set", "ON and more than sixteen"},
      {"home/cam1/armed", "ON"},         {"movarix/armed/set", "ON"},
      {"home/cam1/recording/set", "OFF"}};
  for (const auto& [topic, payload] : sent) {
    ASSERT_TRUE(broker.publish({QStringLiteral("-t"), QString::fromLatin1(topic),
                                QStringLiteral("-m"), QString::fromLatin1(payload)}));
  }
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return commands.size();
  };
  ASSERT_TRUE(test::waitFor([&] { return count() >= 3; }, kMqttWaitMs));
  std::lock_guard lock(mutex);
  const std::vector<std::pair<MqttSwitch, bool>> expected{
      {MqttSwitch::Armed, false}, {MqttSwitch::Recording, true}, {MqttSwitch::Recording, false}};
  EXPECT_EQ(commands, expected);
}

TEST_F(MqttChannelTest, TheLastWillSaysOfflineWhenTheProgramDies) {
  TopicReader reader(broker, {QStringLiteral("probe/availability")});
  QProcess probe;
  probe.start(QStringLiteral(MOVARIX_MQTT_PROBE),
              {QString::number(broker.port()), QStringLiteral("probe")});
  ASSERT_TRUE(probe.waitForStarted(kMqttWaitMs));
  QByteArray said;
  while (!said.contains("ready\n")) {
    ASSERT_TRUE(probe.waitForReadyRead(kMqttWaitMs)) << said.toStdString();
    said += probe.readAllStandardOutput();
  }
  ASSERT_TRUE(reader.waitFor(QStringLiteral("probe/availability"), "online"));
  probe.kill();  // no clean end: the broker only sees the connection drop
  ASSERT_TRUE(probe.waitForFinished(kMqttWaitMs));
  ASSERT_TRUE(reader.waitFor(QStringLiteral("probe/availability"), "offline"));
}

TEST_F(MqttChannelTest, ReconnectsAndPublishesAgainWhenTheBrokerComesBack) {
  MqttChannel channel(config(), {});
  channel.publishArmed(false);
  ASSERT_TRUE(settled(channel));
  broker.stop();
  ASSERT_TRUE(test::waitFor([&] { return !channel.status().connected; }, kMqttWaitMs));
  EXPECT_TRUE(channel.status().lastFailure.isValid());
  channel.publishArmed(true);  // kept until the broker is back
  // The broker keeps nothing (no persistence): all it has comes from the channel again.
  const QString error = broker.start();
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  TopicReader reader(broker, {QStringLiteral("movarix/#")});
  ASSERT_TRUE(reader.waitFor(QStringLiteral("movarix/armed"), "ON"));
  ASSERT_TRUE(reader.waitFor(QStringLiteral("movarix/availability"), "online"));
  EXPECT_TRUE(channel.status().connected);
}

class MqttPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = test::mqttToolsMissing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const QString file = broker.path(QStringLiteral("passwords"));
    QProcess passwd;
    passwd.start(test::mqttTool(QStringLiteral("mosquitto_passwd")),
                 {QStringLiteral("-b"), QStringLiteral("-c"), file, QStringLiteral("watcher"),
                  QStringLiteral("s3cret-Pa55")});
    ASSERT_TRUE(passwd.waitForFinished(kMqttWaitMs));
    ASSERT_EQ(passwd.exitCode(), 0) << passwd.readAllStandardError().toStdString();
    const QString error =
        broker.start(QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }
  MosquittoBroker broker;
};

TEST_F(MqttPasswordTest, AWrongPasswordIsToldWithoutTheSecretAndTheRightOneConnects) {
  MqttConfig c;
  c.url = broker.url();
  c.user = QStringLiteral("watcher");
  c.password = QStringLiteral("wrong-Pa55");
  {
    MqttChannel refused(c, {});
    ASSERT_TRUE(test::waitFor([&] { return refused.status().lastFailure.isValid(); }, kMqttWaitMs));
    const MqttStatus status = refused.status();
    EXPECT_FALSE(status.connected);
    EXPECT_TRUE(status.failure.contains(QStringLiteral("not authorised")))
        << status.failure.toStdString();
    EXPECT_FALSE(status.failure.contains(QStringLiteral("Pa55")));
    EXPECT_FALSE(status.lastDelivered.isValid());
  }
  c.password = QStringLiteral("s3cret-Pa55");
  MqttChannel channel(c, {});
  channel.publishCamera(false);
  ASSERT_TRUE(settled(channel)) << channel.status().failure.toStdString();
  TopicReader reader(broker, {QStringLiteral("movarix/#")},
                     {QStringLiteral("-u"), QStringLiteral("watcher"), QStringLiteral("-P"),
                      QStringLiteral("s3cret-Pa55")});
  ASSERT_TRUE(reader.waitFor(QStringLiteral("movarix/camera"), "OFF"));
}

// mqtts:// against a broker whose certificate (for 127.0.0.1) is made by the test: trusted
// through notifyCertificate, or through the system's store (which OpenSSL lets SSL_CERT_FILE
// stand for), and refused when neither knows it.
class MqttTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = test::mqttToolsMissing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) GTEST_SKIP() << "openssl is not installed (package openssl)";
    certificate = broker.path(QStringLiteral("broker.pem"));
    const QString key = broker.path(QStringLiteral("broker.key"));
    QProcess make;
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=movarix test broker"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(make.waitForFinished(kMqttWaitMs));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QString error = broker.start(
        QStringLiteral("allow_anonymous true\ncertfile %1\nkeyfile %2\n").arg(certificate, key));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }
  MqttConfig config() const {
    MqttConfig c;
    c.url = QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port());
    return c;
  }
  MosquittoBroker broker;
  QString certificate;
};

TEST_F(MqttTlsTest, TrustsTheGivenCertificateOrTheSystemStoreAndRefusesAStranger) {
  {
    MqttChannel stranger(config(), {});
    ASSERT_TRUE(
        test::waitFor([&] { return stranger.status().lastFailure.isValid(); }, kMqttWaitMs));
    EXPECT_FALSE(stranger.status().connected);
    EXPECT_FALSE(stranger.status().lastDelivered.isValid());
    EXPECT_TRUE(stranger.status().failure.contains(QStringLiteral("certificate was refused")))
        << stranger.status().failure.toStdString();
  }
  {
    MqttConfig c = config();
    c.certificateFile = certificate;
    MqttChannel trusted(c, {});
    trusted.publishMotion(true);
    ASSERT_TRUE(settled(trusted)) << trusted.status().failure.toStdString();
  }
  const QByteArray saved = qgetenv("SSL_CERT_FILE");
  qputenv("SSL_CERT_FILE", certificate.toLocal8Bit());
  {
    MqttChannel system(config(), {});
    system.publishMotion(true);
    EXPECT_TRUE(settled(system)) << system.status().failure.toStdString();
  }
  if (saved.isNull()) {
    qunsetenv("SSL_CERT_FILE");
  } else {
    qputenv("SSL_CERT_FILE", saved);
  }
}

TEST(MqttChannelConfig, ANonsenseConfigStartsNothingAndSaysWhy) {
  const struct {
    const char* url;
    const char* topic;
    const char* told;
  } cases[] = {
      {"http://127.0.0.1:1883", "movarix", "mqttUrl: the address starts with mqtt://"},
      {"mqtt://127.0.0.1:1883", "movarix/#", "mqttTopic: + and # are wildcards"},
  };
  for (const auto& c : cases) {
    MqttConfig config;
    config.url = QString::fromUtf8(c.url);
    config.topic = QString::fromUtf8(c.topic);
    MqttChannel channel(config, {});
    channel.publishMotion(true);
    const MqttStatus status = channel.status();
    EXPECT_FALSE(status.connected);
    EXPECT_TRUE(status.failure.startsWith(QString::fromUtf8(c.told)))
        << status.failure.toStdString();
  }
}

TEST(MqttAddress, ReadsTheBrokersAddress) {
  const struct {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* told;  // a part of the refusal
  } cases[] = {
      {"mqtt://broker.lan", true, false, "broker.lan", 1883, ""},
      {"mqtts://broker.lan", true, true, "broker.lan", 8883, ""},
      {"MQTT://Broker.LAN:1884/", true, false, "broker.lan", 1884, ""},
      {"mqtts://[::1]:8884", true, true, "::1", 8884, ""},
      {"mqtt://127.0.0.1:65535", true, false, "127.0.0.1", 65535, ""},
      {"", false, false, "", 0, "empty"},
      {"broker.lan:1883", false, false, "", 0, "mqtt:// or mqtts://"},
      {"tcp://broker.lan:1883", false, false, "", 0, "mqtt:// or mqtts://"},
      {"ws://broker.lan", false, false, "", 0, "mqtt:// or mqtts://"},
      {"mqtt://", false, false, "", 0, "no host"},
      {"mqtt://:1883", false, false, "", 0, "no host"},
      {"mqtt://broker.lan:0", false, false, "", 0, "port 0"},
      {"mqtt://broker.lan:65536", false, false, "", 0, "not an address"},
      {"mqtt://broker.lan:-1", false, false, "", 0, "not an address"},
      {"mqtt://broker.lan:18x3", false, false, "", 0, "not an address"},
      {"mqtt://broker.lan/movarix", false, false, "", 0, "nothing may follow"},
      {"mqtt://broker.lan?x=1", false, false, "", 0, "nothing may follow"},
      {"mqtt://user:secret@broker.lan", false, false, "", 0, "mqttUser and mqttPassword"},
      {"mqtt://broker.lan\r\n:1883", false, false, "", 0, "control character"},
      {"mqtt://broker lan", false, false, "", 0, "space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    QString error = QStringLiteral("left over");
    const std::optional<MqttAddress> address = parseMqttUrl(QString::fromUtf8(c.url), &error);
    ASSERT_EQ(address.has_value(), c.ok) << error.toStdString();
    if (c.ok) {
      EXPECT_TRUE(error.isEmpty());
      EXPECT_EQ(address->tls, c.tls);
      EXPECT_EQ(address->host.toStdString(), c.host);
      EXPECT_EQ(address->port, c.port);
    } else {
      EXPECT_TRUE(error.startsWith(QStringLiteral("mqttUrl: "))) << error.toStdString();
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.told))) << error.toStdString();
      EXPECT_FALSE(error.contains(QStringLiteral("secret")));
    }
  }
}

TEST(MqttAddress, ChecksTheTopicRoot) {
  const struct {
    const char* topic;
    bool ok;
  } cases[] = {{"movarix", true}, {"home/cam1", true}, {"", false},        {"home/+/cam", false},
               {"#", false},      {"/movarix", false}, {"movarix/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    QString error;
    EXPECT_EQ(validMqttTopic(QString::fromUtf8(c.topic), &error), c.ok);
    EXPECT_EQ(error.isEmpty(), c.ok);
  }
  EXPECT_FALSE(validMqttTopic(QString(kMaxMqttTopicBytes + 1, QLatin1Char('a'))));
  EXPECT_TRUE(validMqttTopic(QString(kMaxMqttTopicBytes, QLatin1Char('a'))));
}

}  // namespace
}  // namespace movarix
