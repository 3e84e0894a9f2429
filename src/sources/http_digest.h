#pragma once
// Digest access authentication for the HTTP reader: many network cameras answer a plain GET
// with 401 and a Digest challenge, and accept the request again with a response computed from
// the user's password, which itself never crosses the network.

#include <QByteArray>
#include <QString>
#include <optional>

namespace movarix {

struct DigestChallenge {
  QByteArray realm;
  QByteArray nonce;
  QByteArray opaque;     // empty: none
  QByteArray algorithm;  // "MD5" (the default), "MD5-sess", "SHA-256" or "SHA-256-sess"
  bool qopAuth = false;  // the server offers qop=auth
};

// The challenge of a WWW-Authenticate header value ("Digest realm=..., nonce=..."); nothing
// for another scheme, a challenge without a nonce or an algorithm we do not know.
std::optional<DigestChallenge> parseDigestChallenge(const QByteArray& headerValue);

// The Authorization header value answering the challenge for a request of method to uri
// (the path as sent in the request line), with the client nonce and the request count given.
QByteArray digestAuthorization(const DigestChallenge& challenge, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, const QByteArray& cnonce, int count);

}  // namespace movarix
