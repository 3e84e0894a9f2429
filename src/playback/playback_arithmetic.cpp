/*
 * Each function converts its result through truncateToInt, which clamps to the int range, so no
 * input value gives an undefined conversion.
 */
#include "playback/playback_arithmetic.h"

#include <climits>
#include <cmath>

#include "runtime/tolerance.h"

namespace movarix {

int truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // Both limits are exact in double; anything beyond them would be undefined to convert.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

int progressPosition(int recordNo, int recordCount) {
  if (recordCount <= 0) return 0;
  // Both steps round in double: 29 / 100 is slightly below 0.29, and times 100 it gives 28.999…,
  // which truncates to 28.
  const double ratio = static_cast<double>(recordNo) / static_cast<double>(recordCount);
  const double percent = ratio * 100.0;
  return truncateToInt(percent);
}

int seekRecordNumber(int position, int recordCount) {
  // The single-precision ratio is what makes position 29 of 100 land on row 28.
  const float ratio = static_cast<float>(static_cast<double>(position) / 100.0);
  return truncateToInt(static_cast<double>(recordCount) * static_cast<double>(ratio));
}

int speedPeriodMs(int position, int maximum) {
  const double half = static_cast<double>(maximum) / 2.0;
  const double offset = static_cast<double>(position) - half;
  // The middle holds within the tolerance of maximum / 2; with maximum 190, position 95 gives 200
  // ms.
  if (!(std::fabs(offset) > kTolerance)) return kMiddleSpeedPeriodMs;
  const double fromMiddle = static_cast<double>(position) - static_cast<double>(maximum) / 2.0;
  // Position 1 of 190 gives 200 - (-93 * 200) / 100 = 386 ms, and position 190 gives 200 - 192 = 8
  // ms; nothing clamps the period.
  return truncateToInt(200.0 - ((fromMiddle + 1.0) * 200.0) / 100.0);
}

// Exact equality: a key held down without a new press (0x8000), or any extra bit, gives false.
bool isFreshKeyPress(std::uint16_t keyState) { return keyState == 0x8001; }

PlaybackLayout playbackLayout(int outerWidth, int outerHeight,
                              const PlaybackControlHeights& heights) {
  const double w = static_cast<double>(outerWidth);
  const double h = static_cast<double>(outerHeight);
  PlaybackLayout l;
  // For a 400 x 420 window with the default heights, the progress top is 420 - 20 - 55 = 345 and
  // the width 387.6 truncates to 387.
  l.progressTop = truncateToInt(h - static_cast<double>(heights.progress) - 55.0);
  l.modeTop = truncateToInt(h - static_cast<double>(heights.mode) - 32.0);
  l.fullScreenTop = truncateToInt(h - static_cast<double>(heights.fullScreen) - 30.0);
  l.progressWidth = truncateToInt(w * 0.969);
  l.modeLeft = truncateToInt(w * 0.045);
  l.fullScreenLeft = truncateToInt(w * 0.469);
  // The speed slider lines up with the button's top, so it takes the button's height.
  l.speedTop = truncateToInt(h - static_cast<double>(heights.fullScreen) - 30.0);
  l.speedLeft = truncateToInt(w * 0.6);
  l.speedWidth = truncateToInt(w * 0.344);
  return l;
}

}  // namespace movarix
