#pragma once
// What the steady detector (steady_detection.h) learns and carries from one tick to the next,
// apart from its step, so that the detector's state can hold it without knowing the step.

#include <cstdint>
#include <vector>

#include "capture/motion_compare.h"

namespace movarix {

// A run of changed points along one row of the grid, columns [begin, end), and the run it
// was joined to in grouping areas (itself at the root).
struct SteadyRun {
  int row;
  int begin;
  int end;
  int parent;
  bool moving;  // part of an area large enough to count
};

// What the steady detector learns and carries between ticks; part of DetectionState.
struct SteadyState {
  SampleGrid grid;                        // the grid the model below belongs to
  std::vector<float> background;          // per point: its green level in the still room
  std::vector<std::uint16_t> changedFor;  // per point: new frames in a row it has changed
  // Per point: how much it stirs on its own (a variance, green levels squared), learnt from the
  // changes it comes back from, and the new frame at which it last came back from one (0:
  // never; counted in learnedFrames).
  std::vector<float> stir;
  std::vector<std::uint32_t> cameBackAt;
  std::uint64_t frameNumber = 0;          // the source's count at the latest new frame
  float noise = 0;                        // one point's noise (standard deviation) in green levels
  float gain = 1;                         // the latest frame's brightness over the background's
  int learnedFrames = 0;                  // new frames seen since the model was made
  int unlikeFrames = 0;     // new frames in a row unlike the room as a whole (up to 100)
  bool overBefore = false;  // the previous new frame's strength was above half the allowance
  int repeatedTicks = 0;    // ticks in a row that saw no new frame
  // The latest new frame's verdict and its moving points (indices into the grid).
  int lastChangeCount = 0;
  int lastStrength = 0;
  bool lastAlarm = false;
  std::vector<int> moving;
  // Scratch memory of the step, kept to spare an allocation every tick.
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> changed;
  std::vector<std::uint8_t> estimateKeep;  // the points the whole picture's estimates look at
  std::vector<SteadyRun> runs;  // the latest new frame's changed points
  std::vector<int> areaSize;

  void clear() { *this = SteadyState(); }
};

}  // namespace movarix
