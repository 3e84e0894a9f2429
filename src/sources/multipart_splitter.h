#pragma once
// Splits a camera's multipart stream (multipart/x-mixed-replace, one picture a part) into its
// pictures as it is read, keeping only the newest whole one. A part ends where the next
// delimiter begins: a line end, two dashes and the boundary (RFC 2046 section 5.1.1). A part
// whose header declares its length is not searched for one: it is whole with its last byte
// when its bytes end a JPEG picture there, and otherwise ends at the first delimiter after
// it (a length that miscounts by a line end or so). The reader writes straight into the splitter's
// buffer, and a finished picture leaves as that buffer with its place in it, so a picture is
// copied once, from the socket. A part that never ends (a broken or hostile server), or one
// whose header declares more than the limit, is refused once it passes the limit: memory
// stays bounded whatever the server sends.

#include <QByteArray>
#include <QString>
#include <utility>

namespace movarix {

class MultipartSplitter {
 public:
  // Four times the largest picture the decoders take (7680 x 4320, at most about 100 MB
  // uncompressed, a few MB as a camera's JPEG) is far more than any camera's part: 16 MB.
  static constexpr qsizetype kMaxPartBytes = 16 * 1024 * 1024;

  // One picture: its bytes are bytes[offset, offset + size).
  struct Picture {
    QByteArray bytes;
    qsizetype offset = 0;
    qsizetype size = 0;
    const uchar* data() const { return reinterpret_cast<const uchar*>(bytes.constData()) + offset; }
  };

  // contentType as the reply's header gives it; splitting() is false for a type without a
  // boundary (not multipart), and then nothing is kept.
  explicit MultipartSplitter(const QByteArray& contentType, qsizetype maxPartBytes = kMaxPartBytes);

  bool splitting() const { return !delimiter_.isEmpty(); }

  // Room for n more bytes of the body: write them there, then say how many with took().
  char* room(qsizetype n);
  // Takes in the n bytes written into room(). False once a part is beyond the limit, with
  // reason() saying how; every later piece is refused too.
  bool took(qsizetype n);
  // room() and took() for bytes that are elsewhere.
  bool feed(const char* data, qsizetype size);

  // True when a part has ended since the last call: picture is then the newest one's body
  // (parts that ended before it in the same pieces are dropped).
  bool takePicture(Picture& picture);
  // A picture's buffer that its taker has done with: the next part is read into it when it is
  // large enough, rather than into new memory (a new buffer for every picture took fresh pages
  // from the system, hundreds a second for a large camera).
  void recycle(QByteArray spare);
  // The bytes that must still come before a picture can be whole: the rest of the current
  // part by its declared length, or a whole boundary between parts; 0 when not known (no
  // length declared, or the part's header not read yet).
  qsizetype missing() const;
  // Parts dropped unseen because a newer one ended in the same pieces.
  qint64 overtaken() const { return overtaken_; }

  const QString& reason() const { return reason_; }

 private:
  bool refuse(const QString& reason);
  // Reads the current part's header once it is whole; false when it declares too much.
  bool checkHeader();
  // The body of the part buffer_[begin, end): after its header, without the line end that
  // precedes the next boundary.
  Picture bodyOf(qsizetype begin, qsizetype end) const;
  // Where the current part ends by its declared length, once all of it is in; -1 otherwise.
  qsizetype declaredEnd() const;
  // Makes the body of a part that ended the newest picture.
  void ended(const Picture& body);
  // The byte k (1 or 2) before buffer_[at], reaching back into bytes already let go; -1
  // before the body's first byte.
  int byteBefore(qsizetype at, int k) const;
  // The first delimiter whose boundary begins at or after from: where the delimiter begins
  // (its line end included) and where it ends; {-1, -1} when there is none.
  std::pair<qsizetype, qsizetype> nextDelimiter(qsizetype from) const;

  QByteArray delimiter_;  // "--" and the boundary
  qsizetype maxPartBytes_;
  QByteArray buffer_;         // the bytes read since the latest boundary (capacity: its size)
  qsizetype filled_ = 0;      // how much of buffer_ holds bytes
  int before_[2] = {-1, -1};  // the two bytes before buffer_[0] (-1: the body's start)
  qsizetype scanned_ = 0;     // searched for a boundary up to here
  qsizetype partAt_ = -1;     // where the current part begins, after its boundary (-1: none yet)
  qsizetype preamble_ = 0;    // bytes dropped between parts since the latest one, or the start
  bool headerRead_ = false;   // the current part's header was checked
  qsizetype bodyAt_ = -1;     // where the current part's body begins, once its header is read
  qsizetype declared_ = -1;   // the length its header declares (-1: none)
  QByteArray spare_;          // a buffer given back, for the next part
  Picture newest_;
  bool fresh_ = false;
  qint64 overtaken_ = 0;
  QString reason_;
};

}  // namespace movarix
