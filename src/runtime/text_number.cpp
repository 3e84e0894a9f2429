/*
 * Turns user-typed text into whole numbers and back: toHalfWidth folds full-width digits and signs
 * to ASCII so textToWholeNumber reads them as plain ones, and the saturating helpers hold
 * out-of-range values at the ends of their ranges instead of letting them wrap.
 */
#include "runtime/text_number.h"

#include <cmath>
#include <limits>

namespace movarix {

QString toHalfWidth(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u >= 0xFF01 && u <= 0xFF5E) {
      // Full-width ! (U+FF01) maps to ASCII ! (0x21) and every form in the block moves by the same
      // offset: full-width 7 (U+FF17) becomes 0x37, the digit 7.
      c = QChar(static_cast<char16_t>(u - 0xFF01 + 0x21));
    } else if (u == 0x3000) {
      c = QChar(u' ');
    }
  }
  return out;
}

std::int64_t textToWholeNumber(const QString& text) {
  const QString s = toHalfWidth(text);
  qsizetype i = 0;
  // Blanks as the C library's number readers skip them.
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r' ||
                          s[i] == u'\v' || s[i] == u'\f')) {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  // Accumulate as a negative number so that the 64-bit minimum is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const int digit = s[i].unicode() - u'0';
    if (saturated) continue;
    // Tests, without overflowing, whether value * 10 - digit would fall below kMin; once it would,
    // the remaining digits are still consumed but no longer change the value.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      value = kMin;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // A positive reading that reached kMin, such as "9223372036854775808", has no positive
  // counterpart, so it saturates to the maximum instead.
  if (value == kMin) return std::numeric_limits<std::int64_t>::max();
  return -value;
}

std::int64_t saturatingTruncate(double value) {
  // 2^63 is exact in a double; every double below it and at or above -2^63 converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t clampToInt32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

QString wholeNumberText(std::int64_t value) { return QString::number(value); }

}  // namespace movarix
