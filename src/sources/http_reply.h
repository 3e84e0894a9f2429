#pragma once
// The header of an HTTP reply, as the stream reader reads it: the status line and the fields
// it acts on. Plain parsing of bytes, so that tests and the fuzzer reach it alone.

#include <QByteArray>
#include <QString>
#include <optional>

namespace movarix {

struct HttpReply {
  int status = 0;
  QString reason;
  QByteArray contentType;
  QByteArray location;
  QByteArray digestChallenge;  // a WWW-Authenticate value of the Digest scheme
};

// The header without its closing blank line; nullopt when it is not HTTP.
std::optional<HttpReply> parseHttpReply(const QByteArray& header);

}  // namespace movarix
