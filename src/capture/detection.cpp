#include "capture/detection.h"

#include <utility>

#include "capture/motion_compare.h"
#include "capture/steady_detection.h"

namespace movarix {

DetectionStep detectMotion(const QByteArray& frameBmp, QSize mapSize, int noiseFilter,
                           int allowance, DetectionState& state) {
  // An unreadable frame stays empty (width and height -1): the comparison reads it as black,
  // so a failed capture shows up as motion rather than as a quiet room.
  PixelBitmap bitmap;
  bitmap.loadBmp(frameBmp);
  DetectorFrame frame(std::move(bitmap));
  return detectMotion(frame, mapSize, noiseFilter, allowance, state);
}

DetectionStep runDetector(DetectorFrame& frame, std::uint64_t frameNumber, QSize mapSize,
                          int noiseFilter, int allowance, DetectionState& state) {
  if (state.detector == DetectorKind::Steady)
    return detectSteadily(frame, frameNumber, mapSize, noiseFilter, allowance, state);
  return detectMotion(frame, mapSize, noiseFilter, allowance, state);
}

DetectionStep detectMotion(DetectorFrame& frame, QSize mapSize, int noiseFilter, int allowance,
                           DetectionState& state) {
  prepareDiffMap(mapSize, state);
  // Without a mask every point is sampled, exactly as ever.
  const std::uint8_t* keep = state.mask.keepFor(
      frame.width(), frame.height(),
      sampleGridOf(frame.width(), frame.height(), state.sampleStepX, state.sampleStepY));
  DetectionStep step;
  step.changeCount = compareFrames(frame, state.prevFrame, state.sampleStepX, state.sampleStepY,
                                   noiseFilter, state.diffMap, &state.diffMapMarkedRows, keep);
  // The frame becomes the previous one by a swap: its pixels are kept, not copied, and the
  // older frame's memory goes back to the caller for the next capture. An older painted
  // frame lets go of its picture at once: the control that painted it may reuse the memory.
  std::swap(state.prevFrame, frame);
  if (!frame.picture().isNull()) frame.bitmapForWriting();

  // The strength is the change of the counter, not the counter: a lasting change of light
  // alarms once when it comes and once when the counter falls back, then settles.
  step.strength = motionStrength(step.changeCount, state.prevChangeCount);
  step.alarm = raisesAlarm(step.strength, allowance);
  state.prevChangeCount = step.changeCount;
  return step;
}

}  // namespace movarix
