#include "capture/motion_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/tolerance.h"

namespace movarix {
namespace {

// trunc(size / step) formed in floating point; 0 when the step is 0 or less.
std::int64_t sampleCount(int size, int step) {
  if (step <= 0) return 0;
  const double q = std::trunc(static_cast<double>(size) / step);
  return q > 0 ? static_cast<std::int64_t>(q) : 0;
}

std::uint32_t greenOf(std::uint32_t colour) { return (colour >> 8) & 0xFF; }

// The comparison through getPixel and setPixel, one sample at a time: the form for images that
// are not 24-bit.
std::int64_t compareByPixel(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                            std::int64_t rows, std::int64_t cols, int noiseFilter,
                            PixelBitmap& diffMap) {
  std::int64_t counter = 0;
  for (std::int64_t i = 1; i <= rows; ++i) {
    const int y = static_cast<int>(i * stepY);
    for (std::int64_t j = 1; j <= cols; ++j) {
      const int x = static_cast<int>(j * stepX);
      const int a = static_cast<int>(greenOf(frame.getPixel(x, y)));
      const int b = static_cast<int>(greenOf(prev.getPixel(x, y)));
      if (std::abs(a - b) > noiseFilter) {
        diffMap.setPixel(x, y, 0);
        ++counter;
      } else {
        --counter;
      }
    }
  }
  return counter;
}

bool readableByRows(const PixelBitmap& image) { return image.isEmpty() || image.bitDepth() == 24; }

}  // namespace

int compareFrames(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap) {
  const std::int64_t rows = sampleCount(frame.height(), stepY);
  const std::int64_t cols = sampleCount(frame.width(), stepX);
  if (rows == 0 || cols == 0) return 0;

  std::int64_t counter = 0;
  if (!readableByRows(frame) || !readableByRows(prev) || !readableByRows(diffMap)) {
    counter = compareByPixel(frame, prev, stepX, stepY, rows, cols, noiseFilter, diffMap);
  } else {
    // Along one sample row the columns fall into three runs: both images have the pixel, only
    // one has it, neither has it (reads 0 on both sides). Widths of a missing row count as 0.
    const int diffWidth = std::max(diffMap.width(), 0);
    for (std::int64_t i = 1; i <= rows; ++i) {
      const int y = static_cast<int>(i * stepY);
      const std::uint8_t* rowA = frame.row24(y);
      const std::uint8_t* rowB = prev.row24(y);
      std::uint8_t* rowD = diffMap.row24(y);
      const std::int64_t widthA = rowA ? frame.width() : 0;
      const std::int64_t widthB = rowB ? prev.width() : 0;
      const std::int64_t widthD = rowD ? diffWidth : 0;

      // Columns j with x = j * stepX < limit: (limit - 1) / stepX of them.
      const auto columnsBelow = [&](std::int64_t limit) {
        return std::min<std::int64_t>(cols, limit > 0 ? (limit - 1) / stepX : 0);
      };
      const std::int64_t both = columnsBelow(std::min(widthA, widthB));
      const std::int64_t some = columnsBelow(std::max(widthA, widthB));

      std::int64_t changed = 0;
      std::int64_t j = 1;
      for (; j <= both; ++j) {
        const std::int64_t x = j * stepX;
        const int a = rowA[3 * x + 1];
        const int b = rowB[3 * x + 1];
        if (std::abs(a - b) > noiseFilter) {
          ++changed;
          if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
        }
      }
      for (; j <= some; ++j) {
        const std::int64_t x = j * stepX;
        const int a = x < widthA ? rowA[3 * x + 1] : 0;
        const int b = x < widthB ? rowB[3 * x + 1] : 0;
        if (std::abs(a - b) > noiseFilter) {
          ++changed;
          if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
        }
      }
      // Beyond both images a and b are 0: changed only under a negative filter.
      if (noiseFilter < 0) {
        for (; j <= cols; ++j) {
          const std::int64_t x = j * stepX;
          ++changed;
          if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
        }
      }
      counter += changed - (cols - changed);
    }
  }
  return static_cast<int>(std::clamp<std::int64_t>(counter, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

int motionStrength(int changeCount, int prevChangeCount) {
  const double strength = std::trunc(static_cast<double>(changeCount) - prevChangeCount);
  return static_cast<int>(std::clamp<double>(strength, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
}

bool raisesAlarm(int strength, int allowance) {
  return strength > allowance || static_cast<double>(strength) + allowance < -kTolerance;
}

}  // namespace movarix
