#include "sources/multipart_splitter.h"

#include <QByteArrayView>
#include <QList>
#include <algorithm>
#include <cstring>
#include <utility>

namespace movarix {
namespace {

// A part's header is a few lines; one longer than this is no header.
constexpr qsizetype kMaxHeaderBytes = 4096;
// What a new part's buffer holds beyond the previous part's size, so that a part of about the
// same size fits without growing.
constexpr qsizetype kSlack = 64 * 1024;
// A part of declared length is searched for the next delimiter from this many bytes before
// its declared end: some cameras count the line end that follows the picture, or miscount by a
// byte, and the part then ends at the delimiter instead.
constexpr qsizetype kLengthSlack = 16;

QByteArray boundaryOf(const QByteArray& contentType) {
  if (!contentType.trimmed().toLower().startsWith("multipart/")) return {};
  for (const QByteArray& parameter : contentType.split(';')) {
    const QByteArray p = parameter.trimmed();
    if (!p.toLower().startsWith("boundary=")) continue;
    QByteArray value = p.mid(9).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
      value = value.mid(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

MultipartSplitter::MultipartSplitter(const QByteArray& contentType, qsizetype maxPartBytes)
    : maxPartBytes_(maxPartBytes) {
  const QByteArray boundary = boundaryOf(contentType);
  // A part begins at two dashes and the boundary; cameras that put the dashes in the parameter
  // already are matched by the parameter alone.
  if (!boundary.isEmpty()) delimiter_ = boundary.startsWith("--") ? boundary : "--" + boundary;
}

bool MultipartSplitter::refuse(const QString& reason) {
  if (reason_.isEmpty()) reason_ = reason;
  return false;
}

char* MultipartSplitter::room(qsizetype n) {
  if (buffer_.size() < filled_ + n) {
    buffer_.resize(
        std::max(filled_ + n, std::min(2 * buffer_.size(), filled_ + n + maxPartBytes_)));
  }
  return buffer_.data() + filled_;
}

bool MultipartSplitter::feed(const char* data, qsizetype size) {
  if (size <= 0) return reason_.isEmpty();
  std::memcpy(room(size), data, static_cast<size_t>(size));
  return took(size);
}

bool MultipartSplitter::checkHeader() {
  const QByteArrayView part(buffer_.constData() + partAt_, filled_ - partAt_);
  const QByteArrayView head = part.first(std::min(part.size(), kMaxHeaderBytes));
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0 && head.size() < kMaxHeaderBytes) return true;  // not whole yet
  headerRead_ = true;
  if (end >= 0) bodyAt_ = partAt_ + end + 4;
  const QByteArray header = head.first(end < 0 ? head.size() : end).toByteArray();
  for (const QByteArray& line : header.split('\n')) {
    const QByteArray l = line.trimmed();
    if (!l.toLower().startsWith("content-length:")) continue;
    const QByteArray value = l.mid(15).trimmed();
    bool ok = false;
    const qint64 declared = value.toLongLong(&ok);
    if (!ok || declared < 0 || declared > maxPartBytes_) {
      return refuse(QStringLiteral("a picture in the stream declares %1 bytes, more than %2 MB")
                        .arg(QString::fromLatin1(value.left(20)))
                        .arg(maxPartBytes_ / (1024 * 1024)));
    }
    declared_ = declared;
  }
  return true;
}

MultipartSplitter::Picture MultipartSplitter::bodyOf(qsizetype begin, qsizetype end) const {
  const QByteArrayView part(buffer_.constData() + begin, end - begin);
  const qsizetype headerEnd =
      part.first(std::min(part.size(), kMaxHeaderBytes)).indexOf("\r\n\r\n");
  qsizetype from = 0;
  if (headerEnd >= 0) {
    from = headerEnd + 4;
  } else if (part.startsWith("\r\n")) {
    from = 2;
  }
  return Picture{buffer_, begin + from, std::max<qsizetype>(0, part.size() - from)};
}

int MultipartSplitter::byteBefore(qsizetype at, int k) const {
  const qsizetype i = at - k;
  if (i >= 0) return static_cast<unsigned char>(buffer_[i]);
  return i >= -2 ? before_[i + 2] : -1;
}

std::pair<qsizetype, qsizetype> MultipartSplitter::nextDelimiter(qsizetype from) const {
  const QByteArrayView view(buffer_.constData(), filled_);
  for (qsizetype at = view.indexOf(delimiter_, from); at >= 0;
       at = view.indexOf(delimiter_, at + 1)) {
    const int last = byteBefore(at, 1);
    const int first = byteBefore(at, 2);
    // RFC 2046 section 5.1.1: the delimiter is CRLF "--" boundary; the line end belongs to it,
    // not to the part before.
    if (first == '\r' && last == '\n')
      return {std::max<qsizetype>(at - 2, 0), at + delimiter_.size()};
    // The first one needs no line end at the very start of the body. Some cameras write the
    // boundary straight after a picture's end-of-image marker (FF D9), which a JPEG's
    // compressed data never holds (a byte FF there is followed by 00).
    if (last < 0 || (first == 0xFF && last == 0xD9)) return {at, at + delimiter_.size()};
  }
  return {-1, -1};
}

qsizetype MultipartSplitter::declaredEnd() const {
  if (bodyAt_ < 0 || declared_ < 2 || bodyAt_ + declared_ > filled_) return -1;
  const qsizetype end = bodyAt_ + declared_;
  // The last two bytes must close a JPEG picture: a length that miscounts waits for the
  // boundary instead, which ends the part whatever its header says.
  const bool endsPicture = static_cast<unsigned char>(buffer_[end - 2]) == 0xFF &&
                           static_cast<unsigned char>(buffer_[end - 1]) == 0xD9;
  return endsPicture ? end : -1;
}

qsizetype MultipartSplitter::missing() const {
  if (delimiter_.isEmpty()) return 0;
  // Between parts nothing can happen before a whole boundary is in (a line end sent on its
  // own after a picture need not wake the reader).
  if (partAt_ < 0) return std::max<qsizetype>(0, delimiter_.size() - filled_);
  if (bodyAt_ < 0 || declared_ < 0) return 0;
  return std::max<qsizetype>(0, bodyAt_ + declared_ - filled_);
}

void MultipartSplitter::ended(const Picture& body) {
  if (fresh_) ++overtaken_;
  newest_ = body;  // shares the buffer, which the bytes after it leave for a buffer of their own
  fresh_ = true;
  bodyAt_ = declared_ = -1;
  headerRead_ = false;
}

bool MultipartSplitter::took(qsizetype n) {
  if (!reason_.isEmpty()) return false;
  filled_ += n;
  if (delimiter_.isEmpty()) {
    filled_ = 0;  // nothing to split: nothing kept
    return true;
  }
  const qsizetype delimiterSize = delimiter_.size();
  qsizetype endedBytes = -1;  // the size of the newest part that ended in these bytes
  qsizetype gapAt = 0;        // where the bytes between parts begin
  for (;;) {
    if (partAt_ >= 0 && !headerRead_ && !checkHeader()) return false;
    qsizetype from =
        std::max<qsizetype>(scanned_ - (delimiterSize - 1), partAt_ >= 0 ? partAt_ : gapAt);
    // A body of declared length is not searched: a picture's bytes that happen to spell a
    // delimiter end nothing.
    if (partAt_ >= 0 && bodyAt_ >= 0 && declared_ >= 0) {
      from = std::max(from, bodyAt_ + declared_ - kLengthSlack);
    }
    const auto [at, after] = nextDelimiter(from);
    if (partAt_ < 0) {
      // Before the first boundary, or after a part that ended at its declared length.
      if (at < 0) break;
      partAt_ = scanned_ = after;
      continue;
    }
    // A part that declares its length ends with its last byte: its picture is handed on as
    // it arrives, not a frame later when the next part's boundary comes.
    if (const qsizetype end = declaredEnd(); end >= 0 && (at < 0 || end <= at)) {
      ended(Picture{buffer_, bodyAt_, declared_});
      endedBytes = end - partAt_;
      partAt_ = -1;
      gapAt = scanned_ = end;
      preamble_ = 0;
      continue;
    }
    if (at < 0) break;
    const qsizetype partEnd = std::max(at, partAt_);
    ended(bodyOf(partAt_, partEnd));
    endedBytes = partEnd - partAt_;
    partAt_ = scanned_ = after;
  }
  scanned_ = filled_;

  // What is kept: the current part, or between parts only the bytes that may begin a boundary.
  // Parts that ended in these bytes, however many, cost one move into a buffer of their own.
  qsizetype keep = partAt_;
  if (partAt_ < 0) {
    keep = std::max(gapAt, filled_ - (delimiterSize - 1));
    preamble_ += keep - gapAt;
  }
  const qsizetype rest = filled_ - keep;
  if (keep > 0) {
    const int first = byteBefore(keep, 2);
    const int last = byteBefore(keep, 1);
    before_[0] = first;
    before_[1] = last;
  }
  if (endedBytes >= 0) {
    // A given-back buffer with room for a picture like this one and half the slack serves as
    // it is (it grows like any other if the picture turns out larger); otherwise a new one.
    const qsizetype likely = std::max(rest, endedBytes);
    QByteArray next;
    if (spare_.capacity() >= likely + kSlack / 2) {
      next = std::exchange(spare_, QByteArray());
      next.resize(next.capacity());  // within its memory: nothing new is taken
    } else {
      next.resize(likely + kSlack);
    }
    if (rest > 0) std::memcpy(next.data(), buffer_.constData() + keep, static_cast<size_t>(rest));
    buffer_ = std::move(next);
  } else if (keep > 0 && rest > 0) {
    std::memmove(buffer_.data(), buffer_.constData() + keep, static_cast<size_t>(rest));
  }
  filled_ = scanned_ = rest;
  if (partAt_ >= 0) partAt_ = 0;
  if (bodyAt_ >= 0) bodyAt_ -= keep;

  const qsizetype running = partAt_ >= 0 ? filled_ : preamble_;
  if (running > maxPartBytes_) {
    return refuse(QStringLiteral("a picture in the stream runs past %1 MB without its end")
                      .arg(maxPartBytes_ / (1024 * 1024)));
  }
  return true;
}

void MultipartSplitter::recycle(QByteArray spare) {
  if (spare.capacity() > spare_.capacity()) spare_ = std::move(spare);
}

bool MultipartSplitter::takePicture(Picture& picture) {
  if (!fresh_) return false;
  fresh_ = false;
  picture = std::move(newest_);
  newest_ = Picture{};
  return true;
}

}  // namespace movarix
