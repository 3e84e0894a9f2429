#pragma once
// What the detectors (detection.h, steady_detection.h) carry from one tick to the next and the
// verdict of a step: the declarations both detectors share, below either of them.

#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "capture/detector_frame.h"
#include "capture/sample_mask.h"
#include "capture/steady_state.h"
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

// The difference map made ready for a step: at mapSize, white but for what the previous step
// marked, which is whitened again; state.diffMapMarkedRows is emptied.
void prepareDiffMap(QSize mapSize, DetectionState& state);

// The smallest rectangle holding every point the latest step marked black in the difference
// map, in the map's pixels (those of the captured frame); empty when it marked none. Reads only
// the rows the step marked.
QRect changedArea(const DetectionState& state);

}  // namespace movarix
