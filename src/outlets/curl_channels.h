#pragma once
// The channels that go through libcurl: ntfy, the Telegram Bot API, a webhook and mail. Each is
// one attempt a call, bounded by AttemptLimits, with TLS checked against the system's store or
// the certificate given, proxies taken from the environment as curl takes them (http_proxy,
// https_proxy, no_proxy), no redirect followed (a secret never goes to a host the user did not
// name) and every answer's body read to at most kMaxAnswerBytes. Worker thread only, one call at
// a time a channel. The reasons they give never hold a token, a password or an address with
// one.

#include <QString>
#include <QStringList>
#include <memory>

#include "outlets/push_channel.h"

namespace movarix {

// What the curl channels share: the certificate (a PEM file) servers are checked against
// (notifyCertificate; empty: the system's store).
struct CurlCommon {
  QString certificate;
};

struct NtfySettings {
  QString url;    // a topic's address: https://ntfy.sh/mytopic
  QString token;  // an access token; empty: none
};

struct TelegramSettings {
  QString token;  // the bot's token
  QString chat;   // the chat's id
  // The Bot API's base address, for a Bot API server of one's own.
  QString api = QStringLiteral("https://api.telegram.org");
};

struct MailSettings {
  QString url;  // smtps://host:465 (TLS from the start) or smtp://host:587 (STARTTLS required)
  QString user;
  QString password;
  QString from;
  QStringList to;
};

struct WebhookSettings {
  QString url;
};

// An answer's body beyond this is not read: a push server's answer is a few hundred bytes.
inline constexpr long kMaxAnswerBytes = 64 * 1024;

std::unique_ptr<PushChannel> makeNtfyChannel(NtfySettings settings, CurlCommon common);
std::unique_ptr<PushChannel> makeTelegramChannel(TelegramSettings settings, CurlCommon common);
std::unique_ptr<PushChannel> makeMailChannel(MailSettings settings, CurlCommon common);
std::unique_ptr<PushChannel> makeWebhookChannel(WebhookSettings settings, CurlCommon common);

// "=?UTF-8?B?...?=" for a header text that is not plain ASCII (RFC 2047 section 2), the text
// as it is otherwise; line ends become blanks.
QByteArray encodedWord(const QString& text);

// The wait a Retry-After header value asks for (RFC 9110 section 10.2.3: seconds, or an HTTP
// date), in milliseconds from nowUtc; -1 for a value that is neither.
std::int64_t retryAfterMs(const QByteArray& value, const QDateTime& nowUtc);

}  // namespace movarix
