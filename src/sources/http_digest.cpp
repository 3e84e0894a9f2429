#include "sources/http_digest.h"

#include <QCryptographicHash>
#include <QList>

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

QByteArray quoted(const QByteArray& value) {
  QByteArray escaped = value;
  escaped.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + escaped + '"';
}

}  // namespace

std::optional<DigestChallenge> parseDigestChallenge(const QByteArray& headerValue) {
  const QByteArray value = headerValue.trimmed();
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
  return c;
}

QByteArray digestAuthorization(const DigestChallenge& challenge, const QString& user,
                               const QString& password, const QByteArray& method,
                               const QByteArray& uri, const QByteArray& cnonce, int count) {
  const QCryptographicHash::Algorithm hash = hashOf(challenge.algorithm);
  const QByteArray name = user.toUtf8();
  QByteArray ha1 = hex(hash, name + ':' + challenge.realm + ':' + password.toUtf8());
  if (challenge.algorithm.toUpper().endsWith("-SESS")) {
    ha1 = hex(hash, ha1 + ':' + challenge.nonce + ':' + cnonce);
  }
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

}  // namespace movarix
