#include "sources/http_reply.h"

#include <QList>

namespace movarix {

std::optional<HttpReply> parseHttpReply(const QByteArray& header) {
  const QList<QByteArray> lines = header.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QByteArray statusLine = lines.first().trimmed();
  if (!statusLine.startsWith("HTTP/")) return std::nullopt;
  const QList<QByteArray> parts = statusLine.split(' ');
  bool ok = false;
  HttpReply reply;
  reply.status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
  if (!ok) return std::nullopt;
  const qsizetype reasonAt = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
  if (reasonAt > 0) reply.reason = QString::fromLatin1(statusLine.mid(reasonAt + 1));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines.at(i);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-type") reply.contentType = value;
    if (name == "location") reply.location = value;
    if (name == "www-authenticate" && value.toLower().startsWith("digest ")) {
      reply.digestChallenge = value;
    }
  }
  return reply;
}

}  // namespace movarix
