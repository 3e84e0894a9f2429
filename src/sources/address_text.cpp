#include "sources/address_text.h"

#include "runtime/printable_text.h"

namespace movarix {
namespace {

// Addresses are cut later than other echoed values: their end (the path) tells them apart.
constexpr int kShownChars = 200;

const QString kHidden = QStringLiteral("***");

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the text's bytes from `from` on spell `wanted`, each byte either as it is or
// percent-encoded (in either case of hex digits): the end of that spelling, or `from` when
// they do not.
qsizetype decodedMatchEnd(const QByteArray& text, qsizetype from, const QByteArray& wanted) {
  qsizetype i = from;
  for (const char w : wanted) {
    if (i >= text.size()) return from;
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0 &&
        char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])) == w) {
      i += 3;
    } else if (text[i] == w) {
      ++i;
    } else {
      return from;
    }
  }
  return i;
}

}  // namespace

QString shownAddress(const QUrl& url) {
  QUrl shown = url;
  if (!shown.password().isEmpty()) shown.setPassword(kHidden);
  return printableExcerpt(shown.toString(), kShownChars);
}

QString shownAddress(const QString& address) {
  if (!address.contains(QStringLiteral("://"))) return printableExcerpt(address, kShownChars);
  const QUrl url(address);
  if (!url.isValid() || url.password().isEmpty()) {
    return printableExcerpt(withoutPassword(address, address), kShownChars);
  }
  return shownAddress(url);
}

QString withoutPassword(const QString& text, const QString& address) {
  // The user information lies between "://" and the last "@" before the path; QUrl reads it
  // the same way, but an address QUrl refuses may still carry one.
  const qsizetype scheme = address.indexOf(QStringLiteral("://"));
  if (scheme < 0) return text;
  const qsizetype hostStart = scheme + 3;
  qsizetype pathStart = address.indexOf(QLatin1Char('/'), hostStart);
  if (pathStart < 0) pathStart = address.size();
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'), pathStart - 1);
  if (at < hostStart) return text;
  const QString userInfo = address.mid(hostStart, at - hostStart);
  const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
  if (colon < 0 || colon + 1 >= userInfo.size()) return text;
  // Compared decoded: a library that quotes the address may encode it again its own way
  // (%2F for a typed %2f, %40 for a typed @, or not at all).
  const QByteArray password = QByteArray::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
  if (password.isEmpty()) return text;
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  out.reserve(bytes.size());
  qsizetype i = 0;
  while (i < bytes.size()) {
    const qsizetype end = decodedMatchEnd(bytes, i, password);
    if (end > i) {
      out += kHidden.toLatin1();
      i = end;
    } else {
      out += bytes[i++];
    }
  }
  return QString::fromUtf8(out);
}

}  // namespace movarix
