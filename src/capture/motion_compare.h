#pragma once
// The comparison at the heart of motion detection, without widgets: two frames are compared on
// a coarse grid of sample points, green component only, and the result is one signed counter
// (changed points minus unchanged points). Plain functions, any thread, no state.

#include <cstdint>
#include <vector>

#include "capture/detector_frame.h"
#include "picture/pixel_bitmap.h"

namespace movarix {

// Samples x = j * stepX, y = i * stepY for i = 1 .. trunc(fh / stepY), j = 1 .. trunc(fw /
// stepX), where fw and fh are the frame's width and height (-1 when it is empty): column 0 and
// row 0 are never sampled, and when a step divides the size the last sample lies just outside
// the frame. A step of 0 or less samples nothing. At each point a and b are the green
// components of frame and prev (0 outside an image or when it is empty); the point has changed
// when |a - b| > noiseFilter: the counter goes up by 1 and diffMap is set black at (x, y)
// (nothing happens there when (x, y) lies outside diffMap). Otherwise the counter goes down
// by 1. Returns the counter (0 when nothing is sampled).
// 24-bit images (the frames of the detector) are read row by row; other depths give the same
// result through getPixel.
// With markedRows, the rows y of diffMap where points may have been set black are added to it
// (each once, in rising order): everything else in the map is left as it was.
// With keep (one byte per sample point, row by row, SampleGrid's order), a point whose byte is
// 0 is not sampled at all: it neither raises nor lowers the counter.
int compareFrames(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows = nullptr,
                  const std::uint8_t* keep = nullptr);
// The same on the detector's frames: a painted frame is read as its picture, never made into
// a bitmap for this.
int compareFrames(const DetectorFrame& frame, const DetectorFrame& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows = nullptr,
                  const std::uint8_t* keep = nullptr);

// The sample points of a frame of width x height (-1 when empty), as compareFrames visits
// them: point (i, j), 0-based, lies at x = (j + 1) * stepX, y = (i + 1) * stepY; the index of
// a point in per-point arrays is i * cols + j. rows or cols 0: nothing is sampled.
struct SampleGrid {
  int rows = 0;
  int cols = 0;
  int stepX = 0;
  int stepY = 0;
  int points() const { return rows * cols; }
  int x(int j) const { return (j + 1) * stepX; }
  int y(int i) const { return (i + 1) * stepY; }
  bool operator==(const SampleGrid&) const = default;
};
// Grids beyond this many points are not sampled (rows and cols 0): a step of 1 on the largest
// picture a camera sends stays well inside it.
inline constexpr std::int64_t kMaxSamplePoints = std::int64_t{1} << 26;
SampleGrid sampleGridOf(int width, int height, int stepX, int stepY);

// The green components of the frame at the grid's points, row by row, into out (resized to
// grid.points()); a point outside the frame, or of an empty frame, reads 0.
void readGreenSamples(const DetectorFrame& frame, const SampleGrid& grid,
                      std::vector<std::uint8_t>& out);

// The motion strength of a tick: its counter minus the previous tick's counter.
int motionStrength(int changeCount, int prevChangeCount);

// True when the strength lies outside the band from -allowance to +allowance (both bounds are
// inside the band).
bool raisesAlarm(int strength, int allowance);

}  // namespace movarix
