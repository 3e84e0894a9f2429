#pragma once
// The detector's step without widgets: a captured frame goes in with the detector's state and
// the two slider settings; the counter, the motion strength and the alarm verdict come out,
// and the difference map is left in the state. Plain values only, so the step runs the same in
// the monitor window, in tests and in benchmarks. User-interface thread in the program; the
// functions keep no state of their own.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "capture/detector_frame.h"
#include "capture/sample_mask.h"
#include "capture/steady_detection.h"
#include "picture/pixel_bitmap.h"

namespace movarix {

// The detector a run uses. Classic alarms when the count of changed points changes from one
// tick to the next; steady compares with a learnt background (steady_detection.h).
enum class DetectorKind { Classic, Steady };
// "classic" or "steady"; false for anything else.
bool detectorKindFromName(const QString& name, DetectorKind& kind);
const char* detectorName(DetectorKind kind);

// What the detector carries from one tick to the next. It lives for the whole run.
struct DetectionState {
  PixelBitmap diffMap;      // difference map of the latest tick, at the camera control's size
  DetectorFrame prevFrame;  // frame of the previous tick (empty after a failed capture)
  int sampleStepX = 0;      // grid steps in pixels; 0 or less samples nothing
  int sampleStepY = 0;
  int prevChangeCount = 0;       // the previous tick's counter
  std::int64_t lastAlarmMs = 0;  // steady time at the end of the latest alarm tick
  // The rows of diffMap where the latest step may have set points black: the next step whitens
  // these again rather than the whole map. Only the detector writes the map.
  std::vector<int> diffMapMarkedRows;
  // Which detector runDetector runs; set once at start.
  DetectorKind detector = DetectorKind::Classic;
  // Areas never sampled, by either detector; empty: every point is.
  SampleMask mask;
  // What the steady detector learns.
  SteadyState steady;

  // Releases both pictures (the end of the run).
  void clear() {
    diffMap.clear();
    diffMapMarkedRows.clear();
    prevFrame.clear();
    steady.clear();
  }
};

// The verdict of one step.
struct DetectionStep {
  int changeCount = 0;  // changed sample points minus unchanged ones
  int strength = 0;     // changeCount minus the previous tick's
  bool alarm = false;   // strength lies outside -allowance .. +allowance
};

// One step. frameBmp is the captured frame as BMP bytes (empty or unreadable bytes count as an
// empty frame, whose samples all read 0); mapSize is the camera control's size, which the
// difference map takes. Afterwards state.diffMap shows this step's changed points in black on
// white, state.prevFrame holds this frame and state.prevChangeCount its counter.
DetectionStep detectMotion(const QByteArray& frameBmp, QSize mapSize, int noiseFilter,
                           int allowance, DetectionState& state);

// The same step on a frame already in memory (an empty one reads as black). The frame becomes
// state.prevFrame; frame is left holding the previous tick's frame, whose memory the next
// capture can reuse.
DetectionStep detectMotion(DetectorFrame& frame, QSize mapSize, int noiseFilter, int allowance,
                           DetectionState& state);

// The step of the detector state.detector names, on a frame in memory, as detectMotion.
// frameNumber is the source's count of frames as of this one (the video control's frames
// shown): the steady detector tells new frames by it, the classic one by their samples.
DetectionStep runDetector(DetectorFrame& frame, std::uint64_t frameNumber, QSize mapSize,
                          int noiseFilter, int allowance, DetectionState& state);

// The difference map made ready for a step: at mapSize, white but for what the previous step
// marked, which is whitened again; state.diffMapMarkedRows is emptied.
void prepareDiffMap(QSize mapSize, DetectionState& state);

// The smallest rectangle holding every point the latest step marked black in the difference
// map, in the map's pixels (those of the captured frame); empty when it marked none. Reads only
// the rows the step marked.
QRect changedArea(const DetectionState& state);

// A 24-bit bitmap as an image with the same pixels (Format_RGB32); other depths go through
// their BMP bytes; a null image when the bitmap is empty. With a valid limit, only the
// top-left part of at most that size (what a control of that size shows of it).
QImage bitmapToImage(const PixelBitmap& bitmap, QSize limit = QSize());

}  // namespace movarix
