#pragma once
// The detector's step without widgets: a captured frame goes in with the detector's state and
// the two slider settings; the counter, the motion strength and the alarm verdict come out,
// and the difference map is left in the state. Plain values only, so the step runs the same in
// the monitor window, in tests and in benchmarks. User-interface thread in the program; the
// functions keep no state of their own.

#include <QByteArray>
#include <QSize>
#include <cstdint>

#include "capture/detection_state.h"
#include "capture/detector_frame.h"

namespace movarix {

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

}  // namespace movarix
