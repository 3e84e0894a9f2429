#include "sources/http_digest.h"

#include <QCryptographicHash>
#include <QList>
#include <algorithm>

namespace movarix {
namespace {

// The parameters of a challenge: name=token or name="quoted string" (a quoted string may hold
// commas and escaped characters), separated by commas.
std::optional<QByteArray> parameter(const QByteArray& text, const QByteArray& wanted) {
  qsizetype at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t')) ++at;
    const qsizetype equals = text.indexOf('=', at);
    if (equals < 0) return std::nullopt;
    const QByteArray name = text.mid(at, equals - at).trimmed().toLower();
    at = equals + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    QByteArray value;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value += text[at];
      }
      ++at;  // the closing quote
    } else {
      const qsizetype comma = text.indexOf(',', at);
      const qsizetype end = comma < 0 ? text.size() : comma;
      value = text.mid(at, end - at).trimmed();
      at = end;
    }
    if (name == wanted) return value;
  }
  return std::nullopt;
}

QCryptographicHash::Algorithm hashOf(const QByteArray& algorithm) {
  return algorithm.toUpper().startsWith("SHA-256") ? QCryptographicHash::Sha256
                                                   : QCryptographicHash::Md5;
}

QByteArray hex(QCryptographicHash::Algorithm hash, const QByteArray& text) {
  return QCryptographicHash::hash(text, hash).toHex();
}

// A byte that must not reach a header line: CR and LF would end it, the others have no place
// in one (RFC 9110 section 5.5).
bool isControl(uint c) { return c < 0x20 || c == 0x7f; }

bool hasControlByte(const QByteArray& bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// How strong a challenge's hash is: SHA-256 over MD5 (RFC 7616 section 3.7 leaves the choice
// to the client).
int strengthOf(const DigestChallenge& challenge) {
  return hashOf(challenge.algorithm) == QCryptographicHash::Sha256 ? 2 : 1;
}

// RFC 7616 section 3.4: the parameters of the answer are quoted strings.
QByteArray quoted(const QByteArray& value) {
  QByteArray escaped = value;
  escaped.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + escaped + '"';
}

}  // namespace

QList<QByteArray> splitChallenges(const QByteArray& headerValue) {
  // RFC 9110 section 11.6.1: WWW-Authenticate = #challenge, and challenge = auth-scheme
  // [ 1*SP ( token68 / #auth-param ) ]. First the elements between commas outside quoted
  // strings; then an element that begins with a name and no "=" after it starts a challenge,
  // and any other is one more parameter of the challenge before it.
  QList<QByteArray> elements;
  QByteArray element;
  bool inQuotes = false;
  for (qsizetype i = 0; i < headerValue.size(); ++i) {
    const char c = headerValue[i];
    if (inQuotes && c == '\\' && i + 1 < headerValue.size()) {
      element += c;
      element += headerValue[++i];
      continue;
    }
    if (c == '"') inQuotes = !inQuotes;
    if (c == ',' && !inQuotes) {
      elements.append(element.trimmed());
      element.clear();
      continue;
    }
    element += c;
  }
  elements.append(element.trimmed());
  QList<QByteArray> challenges;
  for (const QByteArray& e : elements) {
    if (e.isEmpty()) continue;
    qsizetype end = 0;
    while (end < e.size() && e[end] != ' ' && e[end] != '\t' && e[end] != '=') ++end;
    while (end < e.size() && (e[end] == ' ' || e[end] == '\t')) ++end;
    const bool isParameter = end < e.size() && e[end] == '=';
    if (!isParameter) {
      challenges.append(e);
    } else if (!challenges.isEmpty()) {
      challenges.last() += ", " + e;
    }
  }
  return challenges;
}

std::optional<DigestChallenge> parseDigestChallenge(const QByteArray& challenge) {
  const QByteArray value = challenge.trimmed();
  if (!value.toLower().startsWith("digest ")) return std::nullopt;
  const QByteArray params = value.mid(7);
  DigestChallenge c;
  c.realm = parameter(params, "realm").value_or(QByteArray());
  c.nonce = parameter(params, "nonce").value_or(QByteArray());
  c.opaque = parameter(params, "opaque").value_or(QByteArray());
  c.algorithm = parameter(params, "algorithm").value_or(QByteArrayLiteral("MD5"));
  const QByteArray qop = parameter(params, "qop").value_or(QByteArray());
  for (const QByteArray& option : qop.split(',')) c.qopAuth |= option.trimmed() == "auth";
  const QByteArray algorithm = c.algorithm.toUpper();
  const bool known = algorithm == "MD5" || algorithm == "MD5-SESS" || algorithm == "SHA-256" ||
                     algorithm == "SHA-256-SESS";
  if (c.nonce.isEmpty() || !known) return std::nullopt;
  // RFC 7616 section 3.4.2: the -sess session key is defined together with qop.
  if (algorithm.endsWith("-SESS") && !c.qopAuth) return std::nullopt;
  for (const QByteArray* echoed : {&c.realm, &c.nonce, &c.opaque, &c.algorithm}) {
    if (hasControlByte(*echoed)) return std::nullopt;
  }
  return c;
}

AuthOffer parseAuthOffer(const QList<QByteArray>& headerValues) {
  AuthOffer offer;
  for (const QByteArray& value : headerValues) {
    for (const QByteArray& challenge : splitChallenges(value)) {
      const QByteArray scheme = challenge.left(challenge.indexOf(' ')).toLower();
      if (scheme == "basic") offer.basic = true;
      if (scheme != "digest") continue;
      std::optional<DigestChallenge> digest = parseDigestChallenge(challenge);
      if (digest && (!offer.digest || strengthOf(*digest) > strengthOf(*offer.digest))) {
        offer.digest = std::move(digest);
      }
    }
  }
  return offer;
}

bool hasControlCharacter(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); });
}

QByteArray digestAuthorization(const DigestChallenge& challenge, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, const QByteArray& cnonce, int count) {
  if (hasControlCharacter(user) || hasControlCharacter(password)) return {};
  const bool session = challenge.algorithm.toUpper().endsWith("-SESS");
  if (session && !challenge.qopAuth) return {};
  const QCryptographicHash::Algorithm hash = hashOf(challenge.algorithm);
  const QByteArray name = user.toUtf8();
  QByteArray ha1 = hex(hash, name + ':' + challenge.realm + ':' + password.toUtf8());
  if (session) {
    ha1 = hex(hash, ha1 + ':' + challenge.nonce + ':' + cnonce);
  }
  // RFC 7616 section 3.4.1: response = KD(H(A1), nonce:nc:cnonce:qop:H(A2)) with qop, and
  // the older form of RFC 2069 without it.
  const QByteArray ha2 = hex(hash, method + ':' + uri);
  const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
  const QByteArray response =
      challenge.qopAuth
          ? hex(hash, ha1 + ':' + challenge.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
          : hex(hash, ha1 + ':' + challenge.nonce + ':' + ha2);
  QByteArray header = "Digest username=" + quoted(name) + ", realm=" + quoted(challenge.realm) +
                      ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri) +
                      ", algorithm=" + challenge.algorithm + ", response=" + quoted(response);
  if (challenge.qopAuth) header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
  if (!challenge.opaque.isEmpty()) header += ", opaque=" + quoted(challenge.opaque);
  return header;
}

QByteArray basicAuthorization(const QString& user, const QString& password) {
  if (hasControlCharacter(user) || hasControlCharacter(password)) return {};
  if (user.contains(QLatin1Char(':'))) return {};
  return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

}  // namespace movarix
