#pragma once
// The steady detector: each sample point is compared with a slowly learnt background rather
// than with the previous frame, so a mover is seen for as long as it moves, at any speed,
// and not only while the count of changed points changes. Widget-free, like detectMotion: the
// same frame, sliders and state go in, the same verdict comes out. User-interface thread in
// the program; the function keeps no state of its own.
//
// One step, on the grid of sample points the classic detector uses (green component):
// - a new frame is told by the source's frame count, not by its samples: a tick whose count is
//   the previous tick's saw no new picture, the model is left as it is and the previous verdict
//   repeats for a few ticks, then the tick is quiet; a new frame whose samples equal the last
//   one's (a covered lens sends the same dark picture again and again) is a picture like any;
// - the whole picture's change of brightness (the median of current / background over the
//   points, within 0.5 .. 2; 1 on a grid of fewer than 128 points) is divided out, so light
//   that fades or an exposure that steps is no motion;
// - a point has changed when it differs from its background by more than the noise filter / 4,
//   4.5 times the picture's noise (learnt from the median difference, and this frame's own
//   when it is higher) and 2.5 times its own stir;
// - a point's stir is how much it varies on its own (leaves, a bush, a curtain), as a standard
//   deviation: while the model is young, from its mean squared difference; then, when it
//   changes again within 64 new frames of coming back from a change, its stir is raised so
//   that a change as large only reaches its threshold, and one point in 8 a new frame
//   settles its stir a sixteenth of the way towards its difference while unchanged. A mover
//   changes a point once as it comes and keeps it changed while it covers it, so it is seen;
//   a leaf's points come and go, and are learnt within a few of its swings. The picture's
//   brightness and noise are estimated on the points that do not stir beyond the picture's
//   threshold (on all of them when fewer than a quarter are left), so leaves over most of
//   the picture neither blunt it nor make it look unlike the room;
// - a frame unlike the room, whose median point differs by over a third of the learnt change
//   threshold and which no change of light explains (a brightness beyond 1/4 .. 3.5 times the
//   background's, or one within that leaves it as different: the lens covered or dazzled, the
//   camera turned), is judged against the learnt noise alone, at the room's own brightness
//   when its own says nothing of the light, and its difference is not learnt as noise: its
//   changed points are motion, as a mover's are, until they become part of the room (for at
//   most 100 new frames in a row: noise that stays so high is learnt after that);
// - changed points are grouped into areas (8-neighbours, by runs along the rows); areas
//   under 4 points are noise;
// - the strength is 10 x the points in areas; the tick alarms when the strength is above the
//   allowance on this new frame and above half of it on the one before;
// - unchanged points learn the background quickly (1/16 a frame); a point changed for 100
//   new frames in a row takes its current value as background, so something that stops and
//   stays is part of the room about 10 s later, and so is a covered lens or a turned camera;
// - an empty frame (a failed capture) is no picture: the tick is quiet and the model stays;
//   steps that sample nothing: the tick is quiet, and learning starts again from the next
//   frame, as it does when the steps or the picture's size change.
//
// Cost: a whole tick of the monitor window on a noisy still room at the default size, medians
// of 15 interleaved repetitions on this 2-core machine under other builds (load 5-6): classic
// 29 us, steady 42 us (1.46x; CPU time 26 us and 39 us, 1.5x); the steps alone 27 us and 40 us
// (bench_detection --benchmark_filter='BM_TickNoisyRoom|BM_Step' --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true). The pass over every point is vectorised.

#include <cstdint>
#include <vector>

#include "capture/detector_frame.h"
#include "capture/steady_state.h"

class QSize;

namespace movarix {

struct DetectionState;
struct DetectionStep;

// Tunings of the steady detector, named for the tests that check them.
struct SteadyTuning {
  static constexpr int kWarmUpFrames = 10;        // new frames learnt before any alarm
  static constexpr int kMinAreaPoints = 4;        // smaller areas are noise
  static constexpr int kStrengthPerPoint = 10;    // strength of one moving point
  static constexpr int kAbsorbFrames = 100;       // changed this long: part of the room
  static constexpr int kRepeatTicks = 5;          // a still frame repeats the verdict this long
  static constexpr float kNoiseFactor = 4.5F;     // a change is this many noises at least
  static constexpr float kFilterScale = 0.25F;    // noise filter 50 → a change of 12.5 levels
  static constexpr float kLearnRate = 1.0F / 16;  // background learning per new frame
  // A frame is unlike the room when its median point differs from the prediction by more than
  // this share of the learnt change threshold (noise: about 0.15 of it).
  static constexpr float kUnlikeShare = 1.0F / 3;
};

// One step of the steady detector on a frame in memory, as detectMotion: the frame becomes
// state.prevFrame (frame is left with the previous one), state.diffMap shows this step's
// moving points in black on white, and the result's changeCount is the changed points,
// strength 10 x the points in moving areas, alarm its verdict. frameNumber is the source's
// count of frames as of this one: the same number as the previous step's means no new frame.
// Uses state.sampleStepX/Y, state.mask and state.steady.
DetectionStep detectSteadily(DetectorFrame& frame, std::uint64_t frameNumber, QSize mapSize,
                             int noiseFilter, int allowance, DetectionState& state);

}  // namespace movarix
