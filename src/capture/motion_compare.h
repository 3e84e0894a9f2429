#pragma once
// The comparison at the heart of motion detection, without widgets: two frames are compared on
// a coarse grid of sample points, green component only, and the result is one signed counter
// (changed points minus unchanged points). Plain functions, any thread, no state.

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
int compareFrames(const PixelBitmap& frame, const PixelBitmap& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows = nullptr);
// The same on the detector's frames: a painted frame is read as its picture, never made into
// a bitmap for this.
int compareFrames(const DetectorFrame& frame, const DetectorFrame& prev, int stepX, int stepY,
                  int noiseFilter, PixelBitmap& diffMap, std::vector<int>* markedRows = nullptr);

// The motion strength of a tick: its counter minus the previous tick's counter.
int motionStrength(int changeCount, int prevChangeCount);

// True when the strength lies outside the band from -allowance to +allowance (both bounds are
// inside the band).
bool raisesAlarm(int strength, int allowance);

}  // namespace movarix
