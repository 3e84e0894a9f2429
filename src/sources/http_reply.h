#pragma once
// The header of an HTTP reply, as the stream reader reads it: where it ends, the status line
// and the fields it acts on. Plain parsing of bytes, so that tests and the fuzzer reach it
// alone.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace movarix {

struct HttpReply {
  int status = 0;
  QString reason;
  QByteArray contentType;
  QByteArray location;
  // Every WWW-Authenticate value, in the order they came (RFC 9110 section 11.6.1: a reply may
  // send several, and one value may hold several challenges).
  QList<QByteArray> challenges;
};

// Where the header at the start of bytes ends: the size of the header without the empty line
// that closes it, with bodyAt set to the first byte after that line; -1 while the header is
// not whole. Lines may end in CR LF or in a bare LF (RFC 9112 section 2.2). Searching starts at
// from, which a reader that appends bytes may set to two before the previous end.
qsizetype replyHeaderEnd(QByteArrayView bytes, qsizetype from, qsizetype& bodyAt);

// The header without its closing empty line; nullopt when it is not HTTP, or holds a folded
// line or a field name with white space (which a reply could use to smuggle a field past
// another reader).
std::optional<HttpReply> parseHttpReply(const QByteArray& header);

}  // namespace movarix
