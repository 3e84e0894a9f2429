/*
 * Builds the excerpt one character at a time, escaping control characters, until maxChars
 * characters of output are reached.
 */
#include "runtime/printable_text.h"

namespace movarix {

QString printableExcerpt(const QString& text, int maxChars) {
  QString shown;
  shown.reserve(qMin<qsizetype>(text.size(), maxChars) + 3);
  for (const QChar c : text) {
    // The check comes before each character, so "..." appears only when text remains: with
    // maxChars 2, "abc" gives "ab..." while "ab" stays "ab".
    if (shown.size() >= maxChars) return shown + QStringLiteral("...");
    const char16_t u = c.unicode();
    if (u == '\n') {
      shown += QStringLiteral("\\n");
    } else if (u == '\r') {
      shown += QStringLiteral("\\r");
    } else if (u == '\t') {
      shown += QStringLiteral("\\t");
    } else if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
      shown += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace movarix
