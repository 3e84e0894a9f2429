#pragma once
// Threshold tests between whole numbers are made in floating point with a small tolerance, so
// that a bound computed in double precision is not missed by rounding: a greater-than test is
// a - b > kTolerance, a greater-or-equal test a - b >= -kTolerance.

namespace movarix {

inline constexpr double kTolerance = 0.0000001;

}  // namespace movarix
