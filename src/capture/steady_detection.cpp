#include "capture/steady_detection.h"

#include <QSize>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "capture/detection.h"

namespace movarix {
namespace {

using T = SteadyTuning;

// Brightness ratios are counted in steps of 1/256 up to 4; the median's step is finer than
// the 15% of an exposure step by far.
constexpr int kRatioSteps = 256;
constexpr int kRatioBins = 4 * kRatioSteps;
// Differences are counted in quarter levels up to 64 levels for the noise's median.
constexpr int kDifferenceBins = 256;
// The brightness ratio divided out stays within these: a picture that goes black (a camera
// covered, the light out) is a change, not a dim room.
constexpr float kMinGain = 0.5F;
constexpr float kMaxGain = 2.0F;
// Backgrounds this dark give no ratio worth counting.
constexpr float kDarkest = 16;
// Mid-grey points are the ones that can tell light from motion; saturated ones cannot.
constexpr int kSaturated = 250;
// The median absolute deviation of normal noise is 0.6745 of its standard deviation.
constexpr float kMadToSigma = 1.4826F;

// The bin holding the median of a histogram of `count` values; -1 when it is empty.
template <std::size_t N>
int medianBin(const std::array<int, N>& histogram, int count) {
  if (count <= 0) return -1;
  int seen = 0;
  for (std::size_t b = 0; b < N; ++b) {
    seen += histogram[b];
    if (2 * seen >= count) return static_cast<int>(b);
  }
  return static_cast<int>(N) - 1;
}

void markDiffMap(const SteadyState& s, DetectionState& state) {
  PixelBitmap& map = state.diffMap;
  const int width = map.width();
  const int height = map.height();
  int lastRow = -1;
  for (const int p : s.moving) {  // in rising order, so rows come in rising order too
    const int x = s.grid.x(p % s.grid.cols);
    const int y = s.grid.y(p / s.grid.cols);
    if (x >= width || y >= height) continue;
    std::uint8_t* row = map.row24(y);
    if (!row) continue;
    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
    if (y != lastRow) state.diffMapMarkedRows.push_back(y);
    lastRow = y;
  }
}

DetectionStep lastVerdict(const SteadyState& s) {
  DetectionStep step;
  step.changeCount = s.lastChangeCount;
  step.strength = s.lastStrength;
  step.alarm = s.lastAlarm;
  return step;
}

// A new model from this frame: its samples are the background.
void startModel(SteadyState& s, const SampleGrid& grid) {
  s.grid = grid;
  const auto n = static_cast<std::size_t>(grid.points());
  s.background.assign(s.samples.begin(), s.samples.end());
  s.changedFor.assign(n, 0);
  s.lastSamples = s.samples;
  s.noise = 0;
  s.gain = 1;
  s.learnedFrames = 1;
  s.overBefore = false;
  s.repeatedTicks = 0;
  s.lastChangeCount = s.lastStrength = 0;
  s.lastAlarm = false;
  s.moving.clear();
}

// The brightness of the frame over the background's: the median ratio over the points that
// are neither dark nor saturated. 1 when too few points can tell.
float brightnessGain(const SteadyState& s, const std::uint8_t* keep) {
  std::array<int, kRatioBins> histogram{};
  int count = 0;
  const std::size_t n = s.samples.size();
  for (std::size_t p = 0; p < n; ++p) {
    const float bg = s.background[p];
    const int v = s.samples[p];
    if ((keep && !keep[p]) || bg < kDarkest || bg > kSaturated || v >= kSaturated) continue;
    const int bin = static_cast<int>(static_cast<float>(v) * kRatioSteps / bg);
    ++histogram[static_cast<std::size_t>(std::min(bin, kRatioBins - 1))];
    ++count;
  }
  if (count < static_cast<int>(n / 8)) return 1;
  const int bin = medianBin(histogram, count);
  return std::clamp((static_cast<float>(bin) + 0.5F) / kRatioSteps, kMinGain, kMaxGain);
}

// Groups the changed points into areas of 8-neighbours; the points of areas of at least
// kMinAreaPoints go into s.moving (rising order). s.changed is 1 on changed points and is
// consumed (0 afterwards).
void findMovingAreas(SteadyState& s) {
  s.moving.clear();
  const int rows = s.grid.rows;
  const int cols = s.grid.cols;
  for (int start = 0; start < rows * cols; ++start) {
    if (s.changed[static_cast<std::size_t>(start)] != 1) continue;
    // Visited points are 2 while their area is gathered.
    s.stack.clear();
    s.stack.push_back(start);
    s.changed[static_cast<std::size_t>(start)] = 2;
    const std::size_t areaStart = s.moving.size();
    while (!s.stack.empty()) {
      const int p = s.stack.back();
      s.stack.pop_back();
      s.moving.push_back(p);
      const int i = p / cols;
      const int j = p % cols;
      for (int di = -1; di <= 1; ++di) {
        const int ni = i + di;
        if (ni < 0 || ni >= rows) continue;
        for (int dj = -1; dj <= 1; ++dj) {
          const int nj = j + dj;
          if (nj < 0 || nj >= cols) continue;
          const auto q = static_cast<std::size_t>(ni * cols + nj);
          if (s.changed[q] == 1) {
            s.changed[q] = 2;
            s.stack.push_back(static_cast<int>(q));
          }
        }
      }
    }
    if (s.moving.size() - areaStart < static_cast<std::size_t>(T::kMinAreaPoints))
      s.moving.resize(areaStart);
  }
  std::sort(s.moving.begin(), s.moving.end());
}

}  // namespace

DetectionStep detectSteadily(DetectorFrame& frame, QSize mapSize, int noiseFilter, int allowance,
                             DetectionState& state) {
  SteadyState& s = state.steady;
  const SampleGrid grid =
      sampleGridOf(frame.width(), frame.height(), state.sampleStepX, state.sampleStepY);
  const std::uint8_t* keep = state.mask.keepFor(frame.width(), frame.height(), grid);
  readGreenSamples(frame, grid, s.samples);

  DetectionStep step;
  prepareDiffMap(mapSize, state);
  const auto n = static_cast<std::size_t>(grid.points());
  if (n == 0 || grid != s.grid) {
    // Nothing sampled, or another grid (new steps, another picture size): learning starts
    // again from this frame, quietly.
    if (n == 0) {
      s.clear();
    } else {
      startModel(s, grid);
    }
  } else if (s.samples == s.lastSamples) {
    // The same picture again: the camera sent nothing new since the last tick. Nothing is
    // learnt from it, and the verdict of the last new picture stands for a few ticks, so a
    // tick that comes between two frames neither invents nor hides motion; a picture that
    // stays frozen longer is no motion.
    ++s.repeatedTicks;
    if (s.repeatedTicks <= T::kRepeatTicks) {
      step = lastVerdict(s);
      markDiffMap(s, state);
    }
  } else {
    s.repeatedTicks = 0;
    const float gain = brightnessGain(s, keep);
    s.gain = gain;

    // The differences from the background in this light, and their median for the noise.
    s.residual.resize(n);
    std::array<int, kDifferenceBins> histogram{};
    int counted = 0;
    for (std::size_t p = 0; p < n; ++p) {
      if (keep && !keep[p]) {
        s.residual[p] = 0;
        continue;
      }
      const float predicted = gain * s.background[p];
      const int v = s.samples[p];
      float d = static_cast<float>(v) - predicted;
      // A point the light took beyond either end of the scale tells nothing.
      if ((v >= kSaturated && predicted >= kSaturated - 5) || (v <= 5 && predicted <= 10)) d = 0;
      s.residual[p] = d;
      const int bin = static_cast<int>(std::fabs(d) * 4);
      ++histogram[static_cast<std::size_t>(std::min(bin, kDifferenceBins - 1))];
      ++counted;
    }
    const int median = medianBin(histogram, counted);
    const float tickNoise = median < 0 ? 0 : kMadToSigma * (static_cast<float>(median) + 0.5F) / 4;
    // The noise is learnt slowly: a frame in which much moves must not blunt the next one.
    s.noise = s.learnedFrames <= 1 ? tickNoise : s.noise + (tickNoise - s.noise) / 8;
    const float threshold = std::max(static_cast<float>(noiseFilter) * T::kFilterScale,
                                     T::kNoiseFactor * std::max(s.noise, tickNoise));

    s.changed.assign(n, 0);
    int changedPoints = 0;
    for (std::size_t p = 0; p < n; ++p) {
      if (std::fabs(s.residual[p]) > threshold) {
        s.changed[p] = 1;
        ++changedPoints;
      }
    }
    // What changed is learnt again later from what stays changed; the rest learns now. While
    // the model is young it takes the running mean of the frames seen.
    const float rate = s.learnedFrames < T::kWarmUpFrames
                           ? 1.0F / static_cast<float>(s.learnedFrames + 1)
                           : T::kLearnRate;
    for (std::size_t p = 0; p < n; ++p) {
      const auto v = static_cast<float>(s.samples[p]);
      if (s.changed[p] == 0) {
        s.background[p] += rate * (v - s.background[p]);
        s.changedFor[p] = 0;
      } else if (++s.changedFor[p] >= T::kAbsorbFrames) {
        s.background[p] = v;
        s.changedFor[p] = 0;
      }
    }
    findMovingAreas(s);

    const std::int64_t strength = static_cast<std::int64_t>(s.moving.size()) * T::kStrengthPerPoint;
    step.changeCount = changedPoints;
    step.strength =
        static_cast<int>(std::min<std::int64_t>(strength, std::numeric_limits<int>::max()));
    // One frame's area alone is no alarm: the frame before must have shown at least half of
    // it, so a torn or glitched frame passes, while a mover coming in at the edge alarms at
    // its second new frame.
    const bool learnt = s.learnedFrames >= T::kWarmUpFrames;
    step.alarm = learnt && step.strength > allowance && s.overBefore;
    s.overBefore = learnt && 2 * static_cast<std::int64_t>(step.strength) > allowance;
    if (s.learnedFrames < std::numeric_limits<int>::max()) ++s.learnedFrames;
    s.lastChangeCount = step.changeCount;
    s.lastStrength = step.strength;
    s.lastAlarm = step.alarm;
    s.lastSamples.swap(s.samples);
    markDiffMap(s, state);
  }

  // The frame becomes the previous one, as in the classic step.
  std::swap(state.prevFrame, frame);
  if (!frame.picture().isNull()) frame.bitmapForWriting();
  state.prevChangeCount = step.changeCount;
  return step;
}

}  // namespace movarix
