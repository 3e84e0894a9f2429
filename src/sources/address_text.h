#pragma once
// Addresses as the program prints and paints them: a camera's password never shows, on the
// terminal, in the preview's notice or in the alarm pictures that record the preview.

#include <QString>
#include <QUrl>

namespace movarix {

// The address with its password, if it has one, written as ***, and control characters
// escaped (an address may come from a server's redirect).
QString shownAddress(const QUrl& url);
QString shownAddress(const QString& address);

// Text that may quote the address (a library's own error message): every appearance of the
// address's password becomes ***, however it is spelt: as typed, decoded, or percent-encoded
// again in part or whole, with hex digits of either case.
QString withoutPassword(const QString& text, const QString& address);

}  // namespace movarix
