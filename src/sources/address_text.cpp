#include "sources/address_text.h"

#include "runtime/printable_text.h"

namespace movarix {
namespace {

// Addresses are cut later than other echoed values: their end (the path) tells them apart.
constexpr int kShownChars = 200;

const QString kHidden = QStringLiteral("***");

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
  const QString password = userInfo.mid(colon + 1);
  QString result = text;
  result.replace(password, kHidden);
  const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
  if (!decoded.isEmpty()) result.replace(decoded, kHidden);
  return result;
}

}  // namespace movarix
