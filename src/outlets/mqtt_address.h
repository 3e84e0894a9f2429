#pragma once
// The broker's address as `mqttUrl` gives it, and the root of the channel's topics as
// `mqttTopic` gives it. Plain text checks: no lookup, any thread.

#include <QString>
#include <optional>

namespace movarix {

struct MqttAddress {
  bool tls = false;  // mqtts://: TLS, the broker's certificate verified
  QString host;      // a name, or a numeric address (IPv6 without its brackets)
  int port = 0;      // 1883 for mqtt:// and 8883 for mqtts:// unless given
};

// `mqtt://host[:port]` or `mqtts://host[:port]`, an optional "/" after. Nothing when the text
// is not one; then *error (when given) holds one line saying why. A user or password in the
// address is refused (they belong in mqttUser and mqttPassword, which are read from a file only
// the user can write), and the refusal never repeats them.
std::optional<MqttAddress> parseMqttUrl(const QString& text, QString* error = nullptr);

// Whether text can be the root of the channel's topics: not empty, no wildcard (+ #), no NUL,
// no "/" at either end, at most kMaxMqttTopicBytes of UTF-8. *error (when given) says why not.
inline constexpr int kMaxMqttTopicBytes = 200;
bool validMqttTopic(const QString& text, QString* error = nullptr);

}  // namespace movarix
