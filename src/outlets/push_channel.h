#pragma once
// A channel to the phone (ntfy, Telegram, mail, a webhook, MQTT): one attempt at one message,
// told as delivered, worth another try later, or refused for good. Only the sending lives in a
// channel; when to try and how often is the delivery's (push_delivery.h). A channel's send() is
// called on its own worker thread only, one message at a time.

#include <QString>
#include <atomic>
#include <cstdint>

#include "outlets/push_message.h"

namespace movarix {

struct SendResult {
  enum class Outcome {
    Delivered,
    Retry,    // a network error, a time-out, 5xx or 429: may work later
    Refused,  // 401, 403, 404, a certificate refused, a bad address: retrying cannot mend it
  };
  Outcome outcome = Outcome::Delivered;
  // A few words for a person, never a secret: "delivered", "refused (HTTP 401)",
  // "certificate refused", "time-out", "name unknown", "server error (HTTP 503)".
  QString reason;
  // The wait the server asked for (Retry-After) in milliseconds; -1: none asked.
  std::int64_t retryAfterMs = -1;

  static SendResult delivered() { return {Outcome::Delivered, QStringLiteral("delivered"), -1}; }
  static SendResult retry(QString why, std::int64_t afterMs = -1) {
    return {Outcome::Retry, std::move(why), afterMs};
  }
  static SendResult refused(QString why) { return {Outcome::Refused, std::move(why), -1}; }
};

// The bounds of one attempt: connecting, and the whole attempt (answer included).
struct AttemptLimits {
  std::int64_t connectMs = 10'000;
  std::int64_t attemptMs = 30'000;
};

class PushChannel {
 public:
  virtual ~PushChannel() = default;
  // "ntfy", "telegram", "email", "webhook", "mqtt": the name the status and the lines use.
  virtual QString name() const = 0;
  // One attempt, within limits; returns early, as Retry, once cancel is set (the program is
  // quitting). Worker thread only.
  virtual SendResult send(const PushMessage& message, const AttemptLimits& limits,
                          const std::atomic<bool>& cancel) = 0;
};

}  // namespace movarix
