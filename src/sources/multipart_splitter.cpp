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
  qsizetype to = part.size();
  if (to - from >= 2 && part.sliced(to - 2).startsWith("\r\n")) to -= 2;
  return Picture{buffer_, begin + from, to - from};
}

bool MultipartSplitter::took(qsizetype n) {
  if (!reason_.isEmpty()) return false;
  filled_ += n;
  if (delimiter_.isEmpty()) {
    filled_ = 0;  // nothing to split: nothing kept
    return true;
  }
  const QByteArrayView view(buffer_.constData(), filled_);
  const qsizetype delimiterSize = delimiter_.size();
  qsizetype from =
      std::max<qsizetype>(scanned_ - (delimiterSize - 1), std::max<qsizetype>(partAt_, 0));
  qsizetype endedAt = -1;  // the newest part that ended here: [endedAt, endedEnd)
  qsizetype endedEnd = -1;
  for (qsizetype at; (at = view.indexOf(delimiter_, from)) >= 0;) {
    if (partAt_ >= 0) {
      if (!headerRead_ && !checkHeader()) return false;
      if (endedAt >= 0) ++overtaken_;
      endedAt = partAt_;
      endedEnd = at;
    }
    partAt_ = at + delimiterSize;
    headerRead_ = false;
    from = partAt_;
  }
  scanned_ = filled_;

  if (endedAt >= 0) {
    if (fresh_) ++overtaken_;
    newest_ = bodyOf(endedAt, endedEnd);  // shares the buffer, which the next part leaves
    fresh_ = true;
    const qsizetype rest = filled_ - partAt_;
    // A given-back buffer with room for a picture like this one and half the slack serves as
    // it is (it grows like any other if the picture turns out larger); otherwise a new one.
    const qsizetype likely = std::max(rest, endedEnd - endedAt);
    QByteArray next;
    if (spare_.capacity() >= likely + kSlack / 2) {
      next = std::exchange(spare_, QByteArray());
      next.resize(next.capacity());  // within its memory: nothing new is taken
    } else {
      next.resize(likely + kSlack);
    }
    if (rest > 0)
      std::memcpy(next.data(), buffer_.constData() + partAt_, static_cast<size_t>(rest));
    buffer_ = std::move(next);
    filled_ = scanned_ = rest;
    partAt_ = 0;
  } else if (partAt_ < 0) {
    // Before the first boundary: only the bytes that may begin one are kept.
    preamble_ += filled_;
    const qsizetype keep = std::min(filled_, delimiterSize - 1);
    std::memmove(buffer_.data(), buffer_.constData() + filled_ - keep, static_cast<size_t>(keep));
    preamble_ -= keep;
    filled_ = scanned_ = keep;
  } else if (partAt_ > 0 && partAt_ == filled_) {
    filled_ = scanned_ = partAt_ = 0;  // a boundary ended the bytes: the part starts afresh
  }

  if (partAt_ >= 0 && !headerRead_ && !checkHeader()) return false;
  const qsizetype running = partAt_ >= 0 ? filled_ - partAt_ : preamble_;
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
