/*
 * Checks the two MQTT settings as plain text: parseMqttUrl turns an address into TLS flag, host
 * and port, and validMqttTopic accepts or refuses a topic root. Each check stops at the first
 * problem, writes a one-line reason prefixed with the setting's name into *error when a pointer is
 * given, and clears *error on success.
 */
#include "outlets/mqtt_address.h"

#include <QUrl>

namespace movarix {
namespace {

// The IANA ports for MQTT and MQTT over TLS.
constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;

std::optional<MqttAddress> refuse(QString* error, const QString& why) {
  if (error) *error = QStringLiteral("mqttUrl: ") + why;
  return std::nullopt;
}

}  // namespace

std::optional<MqttAddress> parseMqttUrl(const QString& text, QString* error) {
  if (text.trimmed().isEmpty()) return refuse(error, QStringLiteral("empty"));
  // Any whitespace, a trailing newline included, refuses the address rather than being trimmed,
  // although the emptiness test above trims.
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace()) {
      return refuse(error, QStringLiteral("a space or control character in the address"));
    }
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return refuse(error, QStringLiteral("not an address (mqtt://host:port)"));
  MqttAddress address;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("mqtts")) {
    address.tls = true;
  } else if (scheme != QLatin1String("mqtt")) {
    return refuse(error, QStringLiteral("the address starts with mqtt:// or mqtts://"));
  }
  // The reason names the settings to use but never echoes the user info it found.
  if (!url.userInfo().isEmpty()) {
    return refuse(error, QStringLiteral("no user or password in the address: they go in "
                                        "mqttUser and mqttPassword"));
  }
  address.host = url.host();
  if (address.host.isEmpty()) return refuse(error, QStringLiteral("no host in the address"));
  // QUrl gives -1 when no port is written; a written port is 0 ... 65535.
  const int port = url.port(-1);
  if (port == 0) return refuse(error, QStringLiteral("port 0 is not a port"));
  address.port = port > 0 ? port : (address.tls ? kMqttTlsPort : kMqttPort);
  if (!(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
      url.hasFragment()) {
    return refuse(error, QStringLiteral("nothing may follow the host and port (the topic is "
                                        "mqttTopic)"));
  }
  if (error) error->clear();
  return address;
}

bool validMqttTopic(const QString& text, QString* error) {
  const auto refuseTopic = [&](const QString& why) {
    if (error) *error = QStringLiteral("mqttTopic: ") + why;
    return false;
  };
  if (text.isEmpty()) return refuseTopic(QStringLiteral("empty"));
  // The whole text is searched, so "a+b" is refused as well as a level that is only "+".
  if (text.contains(QLatin1Char('+')) || text.contains(QLatin1Char('#'))) {
    return refuseTopic(QStringLiteral("+ and # are wildcards, not part of a topic"));
  }
  if (text.contains(QChar(0))) return refuseTopic(QStringLiteral("a NUL character"));
  if (text.startsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('/'))) {
    return refuseTopic(QStringLiteral("a topic neither starts nor ends with /"));
  }
  // Counted in UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and are
  // refused.
  if (text.toUtf8().size() > kMaxMqttTopicBytes) {
    return refuseTopic(QStringLiteral("longer than %1 bytes").arg(kMaxMqttTopicBytes));
  }
  if (error) error->clear();
  return true;
}

}  // namespace movarix
