#pragma once
// Reading whole numbers out of user-typed text, and writing them back.

#include <QString>
#include <cstdint>

namespace movarix {

// Full-width forms (U+FF01 … U+FF5E) become their ASCII counterparts and the ideographic
// space U+3000 a plain space; every other character is kept.
QString toHalfWidth(const QString& text);

// The whole number at the start of a text, after toHalfWidth: leading blanks are skipped, then an
// optional sign and the decimal digits up to the first other character are read. No digits give
// 0. Values beyond the 64-bit range saturate.
std::int64_t textToWholeNumber(const QString& text);

// A double truncated toward zero into a signed 64-bit value, kept within the 64-bit range (the
// plain conversion of a value beyond it is undefined); NaN gives 0.
std::int64_t saturatingTruncate(double value);

// The value kept within the signed 32-bit range.
std::int32_t clampToInt32(std::int64_t value);

// Decimal form: a minus sign when negative, no leading zeros or blanks.
QString wholeNumberText(std::int64_t value);

}  // namespace movarix
