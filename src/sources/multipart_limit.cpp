#include "sources/multipart_limit.h"

#include <QList>
#include <algorithm>

namespace movarix {
namespace {

// A part's header is a few lines; one longer than this is no header.
constexpr qsizetype kMaxHeaderBytes = 4096;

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

MultipartLimit::MultipartLimit(const QByteArray& contentType, qsizetype maxPartBytes)
    : maxPartBytes_(maxPartBytes) {
  const QByteArray boundary = boundaryOf(contentType);
  // A part begins at two dashes and the boundary, as the splitter looks for it; cameras that
  // put the dashes in the parameter already are matched by the parameter alone.
  if (!boundary.isEmpty()) delimiter_ = boundary.startsWith("--") ? boundary : "--" + boundary;
}

bool MultipartLimit::refuse(const QString& reason) {
  if (reason_.isEmpty()) reason_ = reason;
  return false;
}

bool MultipartLimit::checkHeader(bool ended) {
  const qsizetype end = header_.indexOf("\r\n\r\n");
  if (end < 0 && !ended && header_.size() < kMaxHeaderBytes) return true;  // not whole yet
  inHeader_ = false;
  const QByteArray header = header_.left(end < 0 ? header_.size() : end);
  header_.clear();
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

bool MultipartLimit::feed(const char* data, qsizetype size) {
  if (!reason_.isEmpty()) return false;
  if (delimiter_.isEmpty() || size <= 0) return true;
  // The previous piece's last bytes go first, so that a boundary cut in two is found; they were
  // counted and read already.
  QByteArray window;
  window.reserve(tail_.size() + size);
  window.append(tail_).append(data, size);
  const qsizetype carried = tail_.size();
  qsizetype at = window.indexOf(delimiter_);
  // A part header begun in the previous piece goes on up to the first boundary here.
  if (inHeader_) {
    const qsizetype end = at < 0 ? window.size() : at;
    if (end > carried) header_ += window.mid(carried, std::min(end - carried, kMaxHeaderBytes));
    if (!checkHeader(at >= 0)) return false;
  }
  // Each boundary here starts a part whose header follows it.
  qsizetype lastEnd = -1;
  while (at >= 0) {
    lastEnd = at + delimiter_.size();
    const qsizetype next = window.indexOf(delimiter_, lastEnd);
    const qsizetype end = next < 0 ? window.size() : next;
    header_ = window.mid(lastEnd, std::min(end - lastEnd, kMaxHeaderBytes));
    inHeader_ = true;
    if (!checkHeader(next >= 0)) return false;
    at = next;
  }
  sinceBoundary_ = lastEnd >= 0 ? window.size() - lastEnd : sinceBoundary_ + size;
  if (sinceBoundary_ > maxPartBytes_) {
    return refuse(QStringLiteral("a picture in the stream runs past %1 MB without its end")
                      .arg(maxPartBytes_ / (1024 * 1024)));
  }
  tail_ = window.right(std::min(window.size(), delimiter_.size() - 1));
  return true;
}

}  // namespace movarix
