/*
 * Counts motion between two frames on a sparse grid of sample points, reading only the green byte
 * at each point, and marks changed points black in a 24-bit difference map. compareFrames picks
 * the path. Frames and a map that are 24-bit bitmaps or painted pictures go through compareRows,
 * which fixes each side's bytes per pixel and the presence of a keep mask at compile time. Any
 * other depth falls back to getPixel and setPixel, one point at a time. sampleGridOf and
 * readGreenSamples share the same grid arithmetic for per-point arrays, and motionStrength and
 * raisesAlarm turn two counters into a verdict.
 */
#include "capture/motion_compare.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/tolerance.h"

namespace movarix {
namespace {

// trunc(size / step) formed in floating point; 0 when the step is 0 or less.
std::int64_t sampleCount(int size, int step) {
  // Example: size 320 with step 10 gives 32 samples, x = 10 .. 320. An empty frame's size of -1
  // truncates to 0 or below and gives 0.
  if (step <= 0) return 0;
  const double q = std::trunc(static_cast<double>(size) / step);
  return q > 0 ? static_cast<std::int64_t>(q) : 0;
}

std::uint32_t greenOf(std::uint32_t colour) { return (colour >> 8) & 0xFF; }

// The comparison through getPixel and setPixel, one sample at a time: the form for images that
// are not 24-bit.
std::int64_t compareByPixel(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                            std::int64_t rows, std::int64_t cols, int noiseFilter,
                            PixelBitmap& diffMap, std::vector<int>* markedRows,
                            const std::uint8_t* keep) {
  std::int64_t counter = 0;
  for (std::int64_t i = 1; i <= rows; ++i) {
    const int y = static_cast<int>(i * stepY);
    // Each row is listed before its points are compared, whether or not any point changes, once
    // each and rising because stepY is positive here.
    if (markedRows) markedRows->push_back(y);  // any of them may be marked
    for (std::int64_t j = 1; j <= cols; ++j) {
      // keep is 0-based while i and j start at 1, hence the -1 on both.
      if (keep && !keep[(i - 1) * cols + (j - 1)]) continue;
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

// A frame's green values read row by row: a pointer to the green byte of a row's first pixel,
// pixelBytes apart (3 for a 24-bit bitmap, 4 for a 32-bit picture); a frame's pixels beyond
// the stored ones read 0.
struct GreenRows {
  const PixelBitmap* bitmap = nullptr;
  const QImage* picture = nullptr;
  int width = 0;  // pixels stored in a row
  int rows = 0;   // rows stored

  const std::uint8_t* row(int y) const {
    // A row outside the stored ones gives null, which the callers read as a row of zeros.
    if (y < 0 || y >= rows) return nullptr;
    if (bitmap) return bitmap->row24(y) + 1;
    return picture->constScanLine(y) + 1;  // 0xffRRGGBB in a little-endian word: blue, green
  }
};

GreenRows rowsOf(const PixelBitmap& bitmap) {
  if (bitmap.isEmpty()) return {};
  return {&bitmap, nullptr, bitmap.width(), bitmap.height()};
}

GreenRows rowsOf(const DetectorFrame& frame) {
  // A bitmap frame's bitmap() returns the stored bitmap as it is, because its picture is null, so
  // nothing is converted here.
  if (frame.picture().isNull()) return rowsOf(frame.bitmap());
  // What lies beyond the frame is not part of it.
  return {nullptr, &frame.picture(), std::min(frame.picture().width(), frame.width()),
          std::min(frame.picture().height(), frame.height())};
}

// The comparison on rows, with the pixel sizes of the two frames and the presence of a keep
// grid fixed at compile time (the unmasked loops stay as plain as they were).
template <int BytesA, int BytesB, bool Masked>
std::int64_t compareRows(const GreenRows& a, const GreenRows& b, int stepX, int stepY,
                         std::int64_t rows, std::int64_t cols, int noiseFilter,
                         PixelBitmap& diffMap, std::vector<int>* markedRows,
                         const std::uint8_t* keep) {
  std::int64_t counter = 0;
  // Along one sample row the columns fall into three runs: both frames have the pixel, only
  // one has it, neither has it (reads 0 on both sides). Widths of a missing row count as 0.
  const int diffWidth = std::max(diffMap.width(), 0);
  for (std::int64_t i = 1; i <= rows; ++i) {
    const int y = static_cast<int>(i * stepY);
    const std::uint8_t* rowA = a.row(y);
    const std::uint8_t* rowB = b.row(y);
    std::uint8_t* rowD = diffMap.row24(y);
    const std::int64_t widthA = rowA ? a.width : 0;
    const std::int64_t widthB = rowB ? b.width : 0;
    const std::int64_t widthD = rowD ? diffWidth : 0;

    // Columns j with x = j * stepX < limit: (limit - 1) / stepX of them.
    const auto columnsBelow = [&](std::int64_t limit) {
      // Example: stepX 10 and limit 321 (a 320-pixel control captured one column wider) give 32
      // columns, x = 10 .. 320. Limit 320 gives 31, since x = 320 is not inside.
      return std::min<std::int64_t>(cols, limit > 0 ? (limit - 1) / stepX : 0);
    };
    // Columns up to both read both rows directly. Those up to some check each side's width. The
    // rest read 0 on both sides.
    const std::int64_t both = columnsBelow(std::min(widthA, widthB));
    const std::int64_t some = columnsBelow(std::max(widthA, widthB));

    // Moving the row start back by one lets the 1-based j index this row's keep bytes directly.
    const std::uint8_t* keepRow = Masked ? keep + (i - 1) * cols - 1 : nullptr;  // by j
    std::int64_t sampled = cols;
    // Only kept points enter the counter, so unchanged points are sampled minus changed rather
    // than cols minus changed.
    if constexpr (Masked) sampled = std::count(keepRow + 1, keepRow + 1 + cols, std::uint8_t{1});
    std::int64_t changed = 0;
    std::int64_t j = 1;
    for (; j <= both; ++j) {
      if constexpr (Masked) {
        if (!keepRow[j]) continue;
      }
      const std::int64_t x = j * stepX;
      const int ga = rowA[BytesA * x];
      const int gb = rowB[BytesB * x];
      if (std::abs(ga - gb) > noiseFilter) {
        ++changed;
        // A changed point outside the map still counts; only its black mark is skipped.
        if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
      }
    }
    for (; j <= some; ++j) {
      if constexpr (Masked) {
        if (!keepRow[j]) continue;
      }
      const std::int64_t x = j * stepX;
      const int ga = x < widthA ? rowA[BytesA * x] : 0;
      const int gb = x < widthB ? rowB[BytesB * x] : 0;
      if (std::abs(ga - gb) > noiseFilter) {
        ++changed;
        if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
      }
    }
    // Beyond both frames a and b are 0: changed only under a negative filter.
    if (noiseFilter < 0) {
      // With a filter of 0 or more, every column here is unchanged and reaches the counter only
      // through sampled - changed, so the loop is not run.
      for (; j <= cols; ++j) {
        if constexpr (Masked) {
          if (!keepRow[j]) continue;
        }
        const std::int64_t x = j * stepX;
        ++changed;
        if (x < widthD) rowD[3 * x] = rowD[3 * x + 1] = rowD[3 * x + 2] = 0;
      }
    }
    // A row is listed only when it had a changed point and the map has that row, once per row and
    // rising. Unlike the getPixel path, rows without change are left out.
    if (changed > 0 && rowD && markedRows) markedRows->push_back(y);
    // Example: 32 sampled points with 5 changed add 5 - 27 = -22.
    counter += changed - (sampled - changed);
  }
  return counter;
}

template <bool Masked>
std::int64_t compareRows(const GreenRows& a, const GreenRows& b, int stepX, int stepY,
                         std::int64_t rows, std::int64_t cols, int noiseFilter,
                         PixelBitmap& diffMap, std::vector<int>* markedRows,
                         const std::uint8_t* keep) {
  // An empty GreenRows has no picture and takes the 3-byte form. Its rows are null, so that stride
  // is never used.
  const bool pictureA = a.picture != nullptr;
  const bool pictureB = b.picture != nullptr;
  if (pictureA && pictureB) {
    return compareRows<4, 4, Masked>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap,
                                     markedRows, keep);
  }
  if (pictureA) {
    return compareRows<4, 3, Masked>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap,
                                     markedRows, keep);
  }
  if (pictureB) {
    return compareRows<3, 4, Masked>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap,
                                     markedRows, keep);
  }
  return compareRows<3, 3, Masked>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap, markedRows,
                                   keep);
}

std::int64_t compareRows(const GreenRows& a, const GreenRows& b, int stepX, int stepY,
                         std::int64_t rows, std::int64_t cols, int noiseFilter,
                         PixelBitmap& diffMap, std::vector<int>* markedRows,
                         const std::uint8_t* keep) {
  if (keep) {
    return compareRows<true>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap, markedRows,
                             keep);
  }
  return compareRows<false>(a, b, stepX, stepY, rows, cols, noiseFilter, diffMap, markedRows,
                            nullptr);
}

int clampedCounter(std::int64_t counter) {
  // compareFrames does not apply kMaxSamplePoints, so a large grid with a small step can push the
  // 64-bit counter past an int. The counter is clamped instead of wrapped.
  return static_cast<int>(std::clamp<std::int64_t>(counter, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

int compareFrames(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows,
                  const std::uint8_t* keep) {
  // The grid comes from the new frame alone; where prev is smaller or empty, its points read 0.
  const std::int64_t rows = sampleCount(frame.height(), stepY);
  const std::int64_t cols = sampleCount(frame.width(), stepX);
  if (rows == 0 || cols == 0) return 0;
  // An empty image counts as row-readable, so an empty prev alone never forces the getPixel path.
  if (!readableByRows(frame) || !readableByRows(prev) || !readableByRows(diffMap)) {
    return clampedCounter(compareByPixel(frame, prev, stepX, stepY, rows, cols, noiseFilter,
                                         diffMap, markedRows, keep));
  }
  return clampedCounter(compareRows(rowsOf(frame), rowsOf(prev), stepX, stepY, rows, cols,
                                    noiseFilter, diffMap, markedRows, keep));
}

int compareFrames(const DetectorFrame& frame, const DetectorFrame& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows,
                  const std::uint8_t* keep) {
  // The picture test comes first, so a painted frame is not made into a bitmap just to check its
  // depth. Only the fallback below converts one.
  const bool byRows = (!frame.picture().isNull() || readableByRows(frame.bitmap())) &&
                      (!prev.picture().isNull() || readableByRows(prev.bitmap())) &&
                      readableByRows(diffMap);
  if (!byRows) {
    return compareFrames(frame.bitmap(), prev.bitmap(), stepX, stepY, noiseFilter, diffMap,
                         markedRows, keep);
  }
  const std::int64_t rows = sampleCount(frame.height(), stepY);
  const std::int64_t cols = sampleCount(frame.width(), stepX);
  if (rows == 0 || cols == 0) return 0;
  return clampedCounter(compareRows(rowsOf(frame), rowsOf(prev), stepX, stepY, rows, cols,
                                    noiseFilter, diffMap, markedRows, keep));
}

SampleGrid sampleGridOf(int width, int height, int stepX, int stepY) {
  const std::int64_t rows = sampleCount(height, stepY);
  const std::int64_t cols = sampleCount(width, stepX);
  // The cap keeps points() and the int casts in range: 2^26 points fit an int.
  if (rows == 0 || cols == 0 || rows * cols > kMaxSamplePoints) return {};
  return {static_cast<int>(rows), static_cast<int>(cols), stepX, stepY};
}

void readGreenSamples(const DetectorFrame& frame, const SampleGrid& grid,
                      std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(grid.points()));
  if (grid.points() == 0) return;
  // This is the same path choice as compareFrames, so each value matches what the comparison reads
  // at that point.
  const bool byRows = !frame.picture().isNull() || readableByRows(frame.bitmap());
  const GreenRows rows = byRows ? rowsOf(frame) : GreenRows{};
  const int bytes = frame.picture().isNull() ? 3 : 4;
  std::uint8_t* o = out.data();
  for (int i = 0; i < grid.rows; ++i) {
    const int y = grid.y(i);
    if (!byRows) {
      for (int j = 0; j < grid.cols; ++j)
        *o++ = static_cast<std::uint8_t>(greenOf(frame.bitmap().getPixel(grid.x(j), y)));
      continue;
    }
    const std::uint8_t* row = rows.row(y);
    // Columns inside the stored row, then the rest, which reads 0.
    const int inside =
        row ? std::min(grid.cols, rows.width > 0 ? (rows.width - 1) / grid.stepX : 0) : 0;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(bytes) * grid.stepX;
    // at starts at column j = 0, x = stepX, one stride past the row's pixel 0.
    const std::uint8_t* at = row ? row + stride : nullptr;
    for (int j = 0; j < inside; ++j, at += stride) *o++ = *at;
    for (int j = inside; j < grid.cols; ++j) *o++ = 0;
  }
}

int motionStrength(int changeCount, int prevChangeCount) {
  // The difference is formed in double so it cannot overflow an int. For example, INT_MAX minus -5
  // is clamped back to INT_MAX.
  const double strength = std::trunc(static_cast<double>(changeCount) - prevChangeCount);
  return static_cast<int>(std::clamp<double>(strength, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
}

bool raisesAlarm(int strength, int allowance) {
  // The lower test is done in double so strength + allowance cannot overflow, and kTolerance sets
  // how that bound compares. Example: with allowance 50, strength 51 alarms through the first
  // test, while strength 50 does not pass it.
  return strength > allowance || static_cast<double>(strength) + allowance < -kTolerance;
}

}  // namespace movarix
