#pragma once
// The pushes' receivers for the tests (tests/tools/push_stub.py) as a process on 127.0.0.1: the
// port it listens on and every request it saw, read from its output as they come.

#include <QByteArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

#include "support/fakes.h"

namespace movarix::test {

class PushStub {
 public:
  // mode "http", "smtp" or "silent"; script as push_stub.py takes it; tls: certificate and key.
  PushStub(const QString& mode, const QString& script, const QStringList& tls = {}) {
    QStringList args{QStringLiteral(MOVARIX_SOURCE_DIR "/tests/tools/push_stub.py"), mode, script};
    if (!tls.isEmpty()) args << QStringLiteral("--tls") << tls;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's Python: the mail receiver needs Debian's python3-aiosmtpd.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    process_.start(python, args);
    // The port line comes first.
    waitFor(
        [&] {
          read();
          return port_ > 0 || process_.state() == QProcess::NotRunning;
        },
        30'000);
  }
  ~PushStub() {
    process_.kill();
    process_.waitForFinished(5'000);
  }
  PushStub(const PushStub&) = delete;
  PushStub& operator=(const PushStub&) = delete;

  int port() const { return port_; }
  // Reads what has come and returns every request seen so far.
  std::vector<QJsonObject> requests() {
    read();
    return requests_;
  }
  // Waits (on the event) for at least n requests; false past the deadline.
  bool waitForRequests(std::size_t n, int limitMs = 30'000) {
    return waitFor([&] { return requests().size() >= n; }, limitMs);
  }

 private:
  void read() {
    process_.waitForReadyRead(10);
    while (process_.canReadLine()) {
      const QByteArray line = process_.readLine().trimmed();
      if (line.startsWith("port ")) {
        port_ = line.mid(5).toInt();
      } else if (!line.isEmpty()) {
        requests_.push_back(QJsonDocument::fromJson(line).object());
      }
    }
  }

  QProcess process_;
  int port_ = 0;
  std::vector<QJsonObject> requests_;
};

// Makes a test authority and a certificate for 127.0.0.1 signed by it in folder (ca.pem,
// leaf.pem, leaf.key); false when openssl is missing or fails.
inline bool makeTestCertificates(const QString& folder) {
  const auto run = [&](const QString& line) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), line.split(QLatin1Char(' ')));
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  QFile extensions(folder + QStringLiteral("/leaf.cnf"));
  if (!extensions.open(QIODevice::WriteOnly)) return false;
  extensions.write(
      "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  extensions.close();
  return run(QStringLiteral("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                            "-subj /CN=movarix-test-ca")) &&
         run(QStringLiteral("req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "
                            "/CN=127.0.0.1")) &&
         run(QStringLiteral("x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
                            "leaf.pem -days 2 -extfile leaf.cnf"));
}

}  // namespace movarix::test
