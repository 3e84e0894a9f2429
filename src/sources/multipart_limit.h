#pragma once
// Watches a camera's multipart stream (multipart/x-mixed-replace, one picture a part) as it
// passes, without keeping it: how many bytes each part has run to since its boundary, and the
// size its header declares. The splitter after the reader gathers a whole part before it hands
// it on, so a part that never ends (a broken or hostile server), or one declaring gigabytes,
// would take memory without bound: such a part is refused once it passes the limit.

#include <QByteArray>
#include <QString>

namespace movarix {

class MultipartLimit {
 public:
  // Four times the largest picture the decoders take (7680 x 4320, at most about 100 MB
  // uncompressed, a few MB as a camera's JPEG) is far more than any camera's part: 16 MB.
  static constexpr qsizetype kMaxPartBytes = 16 * 1024 * 1024;

  // contentType as the reply's header gives it; a type without a boundary (not multipart)
  // watches nothing and accepts everything.
  explicit MultipartLimit(const QByteArray& contentType, qsizetype maxPartBytes = kMaxPartBytes);

  bool watching() const { return !delimiter_.isEmpty(); }
  // The next piece of the body. False once a part is beyond the limit, with reason() saying
  // how; every later piece is refused too.
  bool feed(const char* data, qsizetype size);
  const QString& reason() const { return reason_; }

 private:
  bool refuse(const QString& reason);
  // Reads the part header in header_ once it is whole (or ended by the next boundary); false
  // when it declares more than the limit.
  bool checkHeader(bool ended);

  QByteArray delimiter_;  // "--" and the boundary
  qsizetype maxPartBytes_;
  QByteArray tail_;  // the last bytes of the previous piece, for a boundary cut in two
  qsizetype sinceBoundary_ = 0;
  QByteArray header_;  // the current part's header while it is being read
  bool inHeader_ = false;
  QString reason_;
};

}  // namespace movarix
