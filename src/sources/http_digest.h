#pragma once
// Authentication for the HTTP reader (RFC 9110 section 11). Many network cameras answer a
// plain GET with 401 and a Digest challenge (RFC 7616), and accept the request again with a
// response computed from the user's password, which itself never crosses the network; some
// offer Basic (RFC 7617), which sends the password readable. The reader answers only a
// challenge, Digest whenever one it knows is offered, and Basic only when Basic alone is
// offered by the host the user named.

#include <QByteArray>
#include <QList>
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

// The challenges in one WWW-Authenticate value, each as its scheme and its parameters
// ("Digest realm=..., nonce=..."): RFC 9110 section 11.6.1 lets one value hold several,
// separated by commas like their parameters.
QList<QByteArray> splitChallenges(const QByteArray& headerValue);

// One challenge ("Digest realm=..., nonce=..."); nothing for another scheme, a challenge
// without a nonce, an algorithm we do not know, a -sess algorithm without qop=auth (its
// session key is defined only with it, RFC 7616 section 3.4.2), or a parameter holding a
// control character (which the answer would copy into the request's header).
std::optional<DigestChallenge> parseDigestChallenge(const QByteArray& challenge);

// What a 401 reply offers among all its WWW-Authenticate values: the strongest Digest
// challenge we can answer (SHA-256 over MD5, the first of equals, as the server lists them in
// its order of preference), and whether Basic is offered.
struct AuthOffer {
  std::optional<DigestChallenge> digest;
  bool basic = false;
};
AuthOffer parseAuthOffer(const QList<QByteArray>& headerValues);

// True when text holds a control character (below 0x20, or 0x7f). A user or password holding
// one is never put into a request: a CR LF taken from a percent-encoded address would end the
// Authorization line and add header lines of the address's choosing.
bool hasControlCharacter(const QString& text);

// The Authorization header value answering the challenge for a request of method to uri
// (the path as sent in the request line), with the client nonce and the request count given
// (RFC 7616 section 3.4). Empty when the user or the password holds a control character.
QByteArray digestAuthorization(const DigestChallenge& challenge, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, const QByteArray& cnonce, int count);

// The Authorization header value of Basic authentication (RFC 7617 section 2): the user and
// password in UTF-8, base64-encoded. Empty when either holds a control character or the user
// a colon, which the server would take for the end of the user.
QByteArray basicAuthorization(const QString& user, const QString& password);

}  // namespace movarix
