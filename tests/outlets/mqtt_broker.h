#pragma once
// The real mosquitto broker on a free 127.0.0.1 port, started by a test with a configuration of
// its own, and mosquitto_sub / mosquitto_pub as the other clients. Everything waits for what it
// needs (the broker's "running" line, a message), with a generous deadline only as a guard.

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <vector>

namespace movarix::test {

inline constexpr int kMqttWaitMs = 60000;

inline QString mqttTool(const QString& name) {
  // The broker lives in sbin, which a user's PATH may leave out.
  const QString found = QStandardPaths::findExecutable(name);
  if (!found.isEmpty()) return found;
  return QStandardPaths::findExecutable(
      name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

// Why the MQTT tests cannot run here, or empty when they can.
inline QString mqttToolsMissing() {
  for (const char* tool : {"mosquitto", "mosquitto_sub", "mosquitto_pub", "mosquitto_passwd"}) {
    if (mqttTool(QString::fromLatin1(tool)).isEmpty()) {
      return QStringLiteral("%1 is not installed (packages mosquitto, mosquitto-clients)")
          .arg(QString::fromLatin1(tool));
    }
  }
  return {};
}

class MosquittoBroker {
 public:
  ~MosquittoBroker() { stop(); }

  // Starts the broker with `extra` lines of configuration on a free port (or on the port it
  // had before, for a restart). Empty on success, else why not.
  QString start(const QString& extra = QStringLiteral("allow_anonymous true\n")) {
    if (port_ == 0) {
      QTcpServer probe;
      if (!probe.listen(QHostAddress::LocalHost, 0)) return QStringLiteral("no free port");
      port_ = probe.serverPort();
    }
    extra_ = extra;
    QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return conf.errorString();
    // Run as root (CI), the broker would become the user "mosquitto", who cannot read the
    // test's folder: it stays the user that starts it.
    const passwd* account = getpwuid(geteuid());
    const QString user = account ? QString::fromLocal8Bit(account->pw_name) : QString();
    conf.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\nlog_dest stderr\n%2%3")
                   .arg(port_)
                   .arg(user.isEmpty() ? QString() : QStringLiteral("user %1\n").arg(user), extra)
                   .toUtf8());
    conf.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(mqttTool(QStringLiteral("mosquitto")), {QStringLiteral("-c"), conf.fileName()});
    if (!process_.waitForStarted(kMqttWaitMs)) return process_.errorString();
    QByteArray said;
    QElapsedTimer timer;
    timer.start();
    while (!said.contains(" running")) {
      if (process_.state() == QProcess::NotRunning || timer.elapsed() > kMqttWaitMs ||
          !process_.waitForReadyRead(kMqttWaitMs)) {
        said += process_.readAll();
        return QStringLiteral("the broker did not start: ") + QString::fromUtf8(said);
      }
      said += process_.readAll();
    }
    return {};
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(kMqttWaitMs);
  }

  int port() const { return port_; }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }

  // Runs mosquitto_pub with these arguments after the broker's address; whether it succeeded.
  bool publish(const QStringList& arguments) const {
    QProcess pub;
    pub.start(mqttTool(QStringLiteral("mosquitto_pub")),
              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port_), QStringLiteral("-q"), QStringLiteral("1")} +
                  arguments);
    return pub.waitForFinished(kMqttWaitMs) && pub.exitStatus() == QProcess::NormalExit &&
           pub.exitCode() == 0;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
  QString extra_;
};

// What a mosquitto_sub sees: each message's topic, payload and retained flag.
class TopicReader {
 public:
  struct Message {
    bool retained = false;
    QByteArray payload;
  };

  TopicReader(const MosquittoBroker& broker, const QStringList& topics,
              const QStringList& extra = {}) {
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"), QString::number(broker.port()),
                          QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-F"), QStringLiteral("%r %t %x")};
    for (const QString& topic : topics) arguments << QStringLiteral("-t") << topic;
    process_.start(mqttTool(QStringLiteral("mosquitto_sub")), arguments + extra);
    process_.waitForStarted(kMqttWaitMs);
  }
  ~TopicReader() {
    process_.kill();
    process_.waitForFinished(kMqttWaitMs);
  }

  // Reads messages until `done` holds of what was seen; false after the deadline.
  bool waitUntil(const std::function<bool(const TopicReader&)>& done) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      while (process_.canReadLine()) take(process_.readLine());
      if (done(*this)) return true;
      if (timer.elapsed() > kMqttWaitMs || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(1000);
    }
  }
  bool waitFor(const QString& topic, const QByteArray& payload) {
    return waitUntil([&](const TopicReader& r) {
      const auto found = r.latest.find(topic);
      return found != r.latest.end() && found->second.payload == payload;
    });
  }

  std::map<QString, Message> latest;
  std::vector<std::pair<QString, Message>> all;

 private:
  void take(QByteArray line) {
    line = line.trimmed();
    const int space = line.indexOf(' ');
    if (space < 0) return;
    const int second = line.indexOf(' ', space + 1);
    Message message;
    message.retained = line.left(space) == "1";
    const QString topic = QString::fromUtf8(second < 0 ? line.mid(space + 1)
                                                       : line.mid(space + 1, second - space - 1));
    if (second >= 0) message.payload = QByteArray::fromHex(line.mid(second + 1));
    latest[topic] = message;
    all.emplace_back(topic, message);
  }

  QProcess process_;
};

}  // namespace movarix::test
