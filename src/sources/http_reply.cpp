#include "sources/http_reply.h"

#include <algorithm>

namespace movarix {

qsizetype replyHeaderEnd(QByteArrayView bytes, qsizetype from, qsizetype& bodyAt) {
  // RFC 9112 section 2.2: a recipient may take a bare LF for a line's end and ignore a CR
  // before it; the header ends at the first empty line.
  for (qsizetype lf = bytes.indexOf('\n', std::max<qsizetype>(from, 0)); lf >= 0;
       lf = bytes.indexOf('\n', lf + 1)) {
    qsizetype next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') {
      bodyAt = next + 1;
      return lf;
    }
  }
  return -1;
}

std::optional<HttpReply> parseHttpReply(const QByteArray& header) {
  QList<QByteArray> lines = header.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    // RFC 9110 section 5.5: CR and NUL inside a field are invalid; each becomes a space.
    line.replace('\r', ' ').replace('\0', ' ');
  }
  const QByteArray statusLine = lines.first().trimmed();
  // RFC 9112 section 4: HTTP-version SP status-code SP [ reason-phrase ].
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
    // RFC 9112 section 5.2: a line that begins with white space continues the one before
    // (obsolete folding). A camera has no reason to fold, and a reader that took " Location:"
    // for a field of its own would follow a redirect that another reader does not see.
    if (line.startsWith(' ') || line.startsWith('\t')) return std::nullopt;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    // RFC 9112 section 5.1: no white space between the field's name and its colon.
    const QByteArray name = line.left(colon).toLower();
    if (name.contains(' ') || name.contains('\t')) return std::nullopt;
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-type") reply.contentType = value;
    if (name == "location") reply.location = value;
    if (name == "www-authenticate") reply.challenges.append(value);
  }
  return reply;
}

}  // namespace movarix
