#include "capture/steady_detection.h"

#include <QSize>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "capture/detection_state.h"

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
// Light can change more than that at once (a lamp switched off) and leave the room as it was,
// only darker: a frame that a brightness within these makes like the room is still the room.
// Beyond them the room is gone (the ratios are counted up to 4).
constexpr float kMinLightGain = 0.25F;
constexpr float kMaxLightGain = 3.5F;
// Fewer grid points than this give no estimate of the whole picture's light.
constexpr std::size_t kFewestPoints = 128;
// Backgrounds this dark give no ratio worth counting.
constexpr float kDarkest = 16;
// Mid-grey points are the ones that can tell light from motion; saturated ones cannot.
constexpr int kSaturated = 250;
// The median absolute deviation of normal noise is 0.6745 of its standard deviation.
constexpr float kMadToSigma = 1.4826F;
// A point that stirs on its own changes only beyond this many times its own stir (a standard
// deviation). A room point's stir is the sensor's noise, learnt closely enough that this many
// stay within the picture's threshold of kNoiseFactor noises.
constexpr float kStirFactor = 2.5F;
// A point that changes again within this many new frames of coming back from a change stirs:
// its stir is raised so that a change this large is kStirReach times short of its threshold.
constexpr std::uint32_t kStirFrames = 64;
constexpr float kStirReach = 1.0F;
// The stir settles towards each point's own variability, one part in kStirSlices of the points
// a new frame, each by kStirSettle: leaves that stop stirring are watched closely again after
// about kStirSlices / kStirSettle new frames.
constexpr std::size_t kStirSlices = 8;
constexpr float kStirSettle = 1.0F / 16;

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

// Marks the moving points black in the map, run by run.
void markDiffMap(const SteadyState& s, DetectionState& state) {
  PixelBitmap& map = state.diffMap;
  const int width = map.width();
  const int height = map.height();
  int lastRow = -1;
  for (const SteadyRun& run : s.runs) {  // in rising rows
    const int y = s.grid.y(run.row);
    if (!run.moving || y >= height) continue;
    std::uint8_t* row = map.row24(y);
    if (!row) continue;
    for (int j = run.begin; j < run.end; ++j) {
      const int x = s.grid.x(j);
      if (x >= width) break;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
    }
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
void startModel(SteadyState& s, const SampleGrid& grid, std::uint64_t frameNumber) {
  s.grid = grid;
  const auto n = static_cast<std::size_t>(grid.points());
  s.background.assign(s.samples.begin(), s.samples.end());
  s.changedFor.assign(n, 0);
  s.stir.assign(n, 0);
  s.cameBackAt.assign(n, 0);
  s.frameNumber = frameNumber;
  s.noise = 0;
  s.gain = 1;
  s.learnedFrames = 1;
  s.unlikeFrames = 0;
  s.overBefore = false;
  s.repeatedTicks = 0;
  s.lastChangeCount = s.lastStrength = 0;
  s.lastAlarm = false;
  s.moving.clear();
  s.runs.clear();
}

// The estimates of the whole picture (brightness, noise) look at one point in kEstimateStride:
// over 1,300 points at the default steps, whose median brightness ratio is within 0.2% of all
// the points' at a sixteenth of the cost.
constexpr std::size_t kEstimateStride = 16;

// The brightness of the frame over the background's: the median ratio over the points that
// are neither dark nor saturated, within [low, high]. 1 when too few points can tell: a grid
// of fewer than kFewestPoints, or fewer than one in eight of the points looked at.
float brightnessGain(const SteadyState& s, const std::uint8_t* keep, float low, float high) {
  std::array<int, kRatioBins> histogram{};
  int count = 0;
  const std::size_t n = s.samples.size();
  for (std::size_t p = 0; p < n; p += kEstimateStride) {
    const float bg = s.background[p];
    const int v = s.samples[p];
    if ((keep && !keep[p]) || bg < kDarkest || bg > kSaturated || v >= kSaturated) continue;
    const int bin = static_cast<int>(static_cast<float>(v) * kRatioSteps / bg);
    ++histogram[static_cast<std::size_t>(std::min(bin, kRatioBins - 1))];
    ++count;
  }
  if (n < kFewestPoints || count < static_cast<int>(n / kEstimateStride / 8)) return 1;
  const int bin = medianBin(histogram, count);
  return std::clamp((static_cast<float>(bin) + 0.5F) / kRatioSteps, low, high);
}

// The noise of one point in this frame: the median difference from the background in this
// light, as a standard deviation.
float frameNoise(const SteadyState& s, const std::uint8_t* keep, float gain) {
  std::array<int, kDifferenceBins> histogram{};
  int count = 0;
  const std::size_t n = s.samples.size();
  for (std::size_t p = 0; p < n; p += kEstimateStride) {
    if (keep && !keep[p]) continue;
    const float d = std::fabs(static_cast<float>(s.samples[p]) - gain * s.background[p]);
    ++histogram[static_cast<std::size_t>(std::min(static_cast<int>(d * 4), kDifferenceBins - 1))];
    ++count;
  }
  const int median = medianBin(histogram, count);
  return median < 0 ? 0 : kMadToSigma * (static_cast<float>(median) + 0.5F) / 4;
}

// The points the whole picture's estimates look at: the mask's, less those that stir beyond
// the picture's threshold on their own, so that leaves over most of the picture make neither
// the light nor the noise; the mask's alone when fewer than a quarter of its points remain.
const std::uint8_t* estimatePoints(SteadyState& s, const std::uint8_t* keep, float threshold) {
  const std::size_t n = s.samples.size();
  const float limit = threshold * threshold / (kStirFactor * kStirFactor);
  s.estimateKeep.resize(n);
  std::size_t kept = 0;
  std::size_t masked = 0;
  for (std::size_t p = 0; p < n; p += kEstimateStride) {
    const bool inMask = !keep || keep[p];
    const bool still = inMask && s.stir[p] <= limit;
    s.estimateKeep[p] = static_cast<std::uint8_t>(still);
    masked += inMask;
    kept += still;
  }
  return 4 * kept >= masked ? s.estimateKeep.data() : keep;
}

// One pass over the points: which changed, and what the unchanged ones teach the background
// at `rate` (what changed is learnt later, from what stays changed). The prediction is capped
// at the top of the scale, so a point the light took beyond it stays unchanged. This pass over
// every point is most of the step's cost: it goes without branches, kBlock points at a time,
// so that the compiler vectorises it at -O2. A point has changed when its difference is beyond
// the picture's threshold and beyond kStirFactor times its own stir (compared squared).
constexpr std::size_t kBlock = 16;

struct Learning {
  float gain;
  float threshold2;  // the picture's threshold, squared
  float rate;
};

// kBlock points; returns how many changed. Without a mask, keep is null.
template <bool Masked>
int classifyBlock(const std::uint8_t* __restrict samples, const std::uint8_t* __restrict keep,
                  const float* __restrict stir, float* __restrict background,
                  std::uint8_t* __restrict changed, Learning l) {
  int count = 0;
  for (std::size_t q = 0; q < kBlock; ++q) {
    const auto v = static_cast<float>(samples[q]);
    const float bg = background[q];
    const float predicted = std::min(l.gain * bg, 255.0F);
    const float d = v - predicted;
    int isChanged = int(d * d > std::max(l.threshold2, kStirFactor * kStirFactor * stir[q]));
    if constexpr (Masked) isChanged &= int(keep[q] != 0);
    background[q] = bg + (l.rate * static_cast<float>(1 - isChanged)) * (v - bg);
    changed[q] = static_cast<std::uint8_t>(isChanged);
    count += isChanged;
  }
  return count;
}

template <bool Masked>
int classifyAll(SteadyState& s, const std::uint8_t* keep, std::size_t n, Learning l) {
  int count = 0;
  std::size_t p = 0;
  for (; p + kBlock <= n; p += kBlock) {
    count +=
        classifyBlock<Masked>(s.samples.data() + p, Masked ? keep + p : nullptr, s.stir.data() + p,
                              s.background.data() + p, s.changed.data() + p, l);
  }
  if (p == n) return count;
  // The last points short of a block go through a copy, the points beyond them masked out.
  const std::size_t rest = n - p;
  std::array<std::uint8_t, kBlock> samples{};
  std::array<std::uint8_t, kBlock> kept{};
  std::array<float, kBlock> stir{};
  std::array<float, kBlock> background{};
  std::array<std::uint8_t, kBlock> changed{};
  std::copy_n(s.samples.data() + p, rest, samples.data());
  if (keep) {
    std::copy_n(keep + p, rest, kept.data());
  } else {
    std::fill_n(kept.data(), rest, std::uint8_t{1});
  }
  std::copy_n(s.stir.data() + p, rest, stir.data());
  std::copy_n(s.background.data() + p, rest, background.data());
  count += classifyBlock<true>(samples.data(), kept.data(), stir.data(), background.data(),
                               changed.data(), l);
  std::copy_n(background.data(), rest, s.background.data() + p);
  std::copy_n(changed.data(), rest, s.changed.data() + p);
  return count;
}

// All n points; returns how many changed. keep is null without a mask.
int classifyAndLearn(SteadyState& s, const std::uint8_t* keep, std::size_t n, Learning l) {
  s.changed.resize(n);
  return keep ? classifyAll<true>(s, keep, n, l) : classifyAll<false>(s, keep, n, l);
}

// While the model is young every point's stir is the running mean of its squared difference
// from the background, so leaves in the picture from the start are known when alarms start.
void learnStirWhileYoung(SteadyState& s, float gain, float rate) {
  const std::size_t n = s.samples.size();
  for (std::size_t p = 0; p < n; ++p) {
    const float d = static_cast<float>(s.samples[p]) - std::min(gain * s.background[p], 255.0F);
    s.stir[p] += rate * (d * d - s.stir[p]);
  }
}

// One slice of the points, in turn, settles its stir towards its squared difference from the
// background where the point is unchanged, so a point's stir follows how much it varies on its
// own, and falls back to the sensor's noise when it no longer stirs.
void settleStir(SteadyState& s, float gain, std::uint32_t now) {
  const std::size_t n = s.samples.size();
  const std::size_t slice = (n + kStirSlices - 1) / kStirSlices;
  const std::size_t from = (now % kStirSlices) * slice;
  const std::size_t to = std::min(n, from + slice);
  for (std::size_t p = from; p < to; ++p) {
    const float d = static_cast<float>(s.samples[p]) - std::min(gain * s.background[p], 255.0F);
    const float rate = s.changed[p] ? 0.0F : kStirSettle;
    s.stir[p] += rate * (d * d - s.stir[p]);
  }
}

using Run = SteadyRun;

int rootOf(std::vector<Run>& runs, int r) {
  while (runs[static_cast<std::size_t>(r)].parent != r) {
    Run& run = runs[static_cast<std::size_t>(r)];
    run.parent = runs[static_cast<std::size_t>(run.parent)].parent;  // halves the path
    r = run.parent;
  }
  return r;
}

// Groups the changed points (s.changed, 1 per changed point) into areas of 8-neighbours and
// puts the points of areas of at least kMinAreaPoints into s.moving, in rising order. Works
// on runs along the rows, so the cost follows the changed points' outline, not their number.
void findMovingAreas(SteadyState& s, std::vector<Run>& runs, std::vector<int>& areaSize) {
  s.moving.clear();
  runs.clear();
  const int rows = s.grid.rows;
  const int cols = s.grid.cols;
  std::size_t previousFrom = 0;  // the runs of the row before
  std::size_t previousTo = 0;
  for (int i = 0; i < rows; ++i) {
    const std::uint8_t* row = s.changed.data() + static_cast<std::size_t>(i) * cols;
    const std::size_t from = runs.size();
    const std::uint8_t* end = row + cols;
    // Most rows have no changed point: memchr passes over them many bytes at a time.
    const auto nextChanged = [end](const std::uint8_t* from) {
      const void* found = std::memchr(from, 1, static_cast<std::size_t>(end - from));
      return found ? static_cast<const std::uint8_t*>(found) : end;
    };
    for (const std::uint8_t* at = nextChanged(row); at != end;) {
      const std::uint8_t* stop = std::find(at, end, std::uint8_t{0});
      const int index = static_cast<int>(runs.size());
      runs.push_back({i, static_cast<int>(at - row), static_cast<int>(stop - row), index, false});
      at = nextChanged(stop);
    }
    // Runs of the two rows touch when their columns, widened by one each way, overlap.
    std::size_t k = previousFrom;
    for (std::size_t r = from; r < runs.size(); ++r) {
      while (k < previousTo && runs[k].end < runs[r].begin) ++k;
      for (std::size_t q = k; q < previousTo && runs[q].begin <= runs[r].end; ++q) {
        const int a = rootOf(runs, static_cast<int>(r));
        const int b = rootOf(runs, static_cast<int>(q));
        if (a != b) runs[static_cast<std::size_t>(std::max(a, b))].parent = std::min(a, b);
      }
    }
    previousFrom = from;
    previousTo = runs.size();
  }
  areaSize.assign(runs.size(), 0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    areaSize[static_cast<std::size_t>(rootOf(runs, static_cast<int>(r)))] +=
        runs[r].end - runs[r].begin;
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    Run& run = runs[r];
    run.moving =
        areaSize[static_cast<std::size_t>(rootOf(runs, static_cast<int>(r)))] >= T::kMinAreaPoints;
    if (!run.moving) continue;
    for (int j = run.begin; j < run.end; ++j) s.moving.push_back(run.row * cols + j);
  }
}

// Whether the frame as a whole no longer looks like the room: its median point differs from
// the prediction by more than `limit` (tickNoise is the frame's noise at the detector's gain,
// in the same units), and no change of the light explains it: the brightness that fits the
// frame best is beyond what light does at once (the lens covered or dazzled), or the frame
// still differs as much with it (the camera turned). When it does not look like the room,
// `judgeGain` becomes the brightness to judge its points with: the room's own (1) when the
// frame's brightness says nothing of the light.
bool unlikeTheRoom(const SteadyState& s, const std::uint8_t* keep, float tickNoise, float limit,
                   float& judgeGain) {
  if (tickNoise <= limit) return false;
  const float light = brightnessGain(s, keep, 0, static_cast<float>(kRatioBins) / kRatioSteps);
  if (light < kMinLightGain || light > kMaxLightGain) {
    judgeGain = 1;
    return true;
  }
  return frameNoise(s, keep, light) > limit;
}

// One new frame: the changed points, what the model learns from the frame, and the verdict.
DetectionStep learnFrame(SteadyState& s, const std::uint8_t* keep, std::size_t n, int noiseFilter,
                         int allowance) {
  s.repeatedTicks = 0;
  const float filter = static_cast<float>(noiseFilter) * T::kFilterScale;
  const float learntThreshold = std::max(filter, T::kNoiseFactor * s.noise);
  const std::uint8_t* still = estimatePoints(s, keep, learntThreshold);
  float gain = brightnessGain(s, still, kMinGain, kMaxGain);
  const float tickNoise = frameNoise(s, still, gain);
  // A frame unlike the room is seen against the noise learnt before it, and teaches none: its
  // difference is the room gone (the lens covered, the camera turned), not noise. For a while
  // only: noise that stays so high, whatever made it, is learnt after kAbsorbFrames frames in
  // a row, until a frame looks like the room again.
  const bool learnt = s.learnedFrames >= T::kWarmUpFrames;
  const float unlikeLimit = T::kUnlikeShare * learntThreshold * kMadToSigma;
  float judgeGain = gain;
  const bool looksUnlike = learnt && unlikeTheRoom(s, still, tickNoise, unlikeLimit, judgeGain);
  const bool unlike = looksUnlike && s.unlikeFrames < T::kAbsorbFrames;
  s.unlikeFrames = looksUnlike ? std::min(s.unlikeFrames + 1, T::kAbsorbFrames) : 0;
  if (unlike) gain = judgeGain;
  s.gain = gain;
  float threshold = learntThreshold;
  if (!unlike) {
    // The noise is learnt slowly: a frame in which much moves must not blunt the next one.
    s.noise = s.learnedFrames <= 1 ? tickNoise : s.noise + (tickNoise - s.noise) / 8;
    threshold = std::max(filter, T::kNoiseFactor * std::max(s.noise, tickNoise));
  }

  // While the model is young it takes the running mean of the frames seen.
  const float rate = s.learnedFrames < T::kWarmUpFrames
                         ? 1.0F / static_cast<float>(s.learnedFrames + 1)
                         : T::kLearnRate;
  const int changedPoints = classifyAndLearn(s, keep, n, {gain, threshold * threshold, rate});
  if (!learnt) learnStirWhileYoung(s, gain, rate);
  // How long each point has been changed, kept where points change: the runs of the frame
  // before give the points that may have stopped changing, this frame's the changed ones.
  // A point changed for kAbsorbFrames new frames in a row takes its value as background.
  // A point that changes again soon after it came back from a change stirs on its own: its
  // stir is raised to this change (a mover's points change once as it comes and stay changed
  // while it covers them; a leaf's come and go).
  const int cols = s.grid.cols;
  const bool learnStir = learnt && !unlike;
  const auto now = static_cast<std::uint32_t>(s.learnedFrames);
  for (const SteadyRun& run : s.runs) {
    for (int p = run.row * cols + run.begin; p < run.row * cols + run.end; ++p) {
      const auto q = static_cast<std::size_t>(p);
      if (s.changed[q]) continue;
      s.changedFor[q] = 0;
      if (learnStir) s.cameBackAt[q] = now;
    }
  }
  findMovingAreas(s, s.runs, s.areaSize);
  constexpr float kReach = kStirReach / kStirFactor;
  for (const SteadyRun& run : s.runs) {
    for (int p = run.row * cols + run.begin; p < run.row * cols + run.end; ++p) {
      const auto q = static_cast<std::size_t>(p);
      if (learnStir && s.changedFor[q] == 0 && s.cameBackAt[q] != 0 &&
          now - s.cameBackAt[q] <= kStirFrames) {
        const float d = static_cast<float>(s.samples[q]) - std::min(gain * s.background[q], 255.0F);
        s.stir[q] = std::max(s.stir[q], kReach * kReach * d * d);
      }
      if (++s.changedFor[q] >= T::kAbsorbFrames) {
        s.background[q] = s.samples[q];
        s.changedFor[q] = 0;
      }
    }
  }

  if (learnStir) settleStir(s, gain, now);

  DetectionStep step;
  const std::int64_t strength = static_cast<std::int64_t>(s.moving.size()) * T::kStrengthPerPoint;
  step.changeCount = changedPoints;
  step.strength =
      static_cast<int>(std::min<std::int64_t>(strength, std::numeric_limits<int>::max()));
  // One frame's area alone is no alarm: the frame before must have shown at least half of
  // it, so a torn or glitched frame passes, while a mover coming in at the edge alarms at
  // its second new frame.
  step.alarm = learnt && step.strength > allowance && s.overBefore;
  s.overBefore = learnt && 2 * static_cast<std::int64_t>(step.strength) > allowance;
  if (s.learnedFrames < std::numeric_limits<int>::max()) ++s.learnedFrames;
  s.lastChangeCount = step.changeCount;
  s.lastStrength = step.strength;
  s.lastAlarm = step.alarm;
  return step;
}

}  // namespace

DetectionStep detectSteadily(DetectorFrame& frame, std::uint64_t frameNumber, QSize mapSize,
                             int noiseFilter, int allowance, DetectionState& state) {
  SteadyState& s = state.steady;
  DetectionStep step;
  prepareDiffMap(mapSize, state);
  if (frame.isEmpty()) {
    // A failed capture shows nothing of the room: the tick is quiet, and the model waits for
    // the next picture as it was.
  } else {
    const SampleGrid grid =
        sampleGridOf(frame.width(), frame.height(), state.sampleStepX, state.sampleStepY);
    const std::uint8_t* keep = state.mask.keepFor(frame.width(), frame.height(), grid);
    readGreenSamples(frame, grid, s.samples);
    const auto n = static_cast<std::size_t>(grid.points());
    if (n == 0) {
      // Nothing sampled: learning starts again once the steps sample something.
      s.clear();
    } else if (grid != s.grid) {
      // Another grid (new steps, another picture size): learning starts again from this
      // frame, quietly.
      startModel(s, grid, frameNumber);
    } else if (frameNumber == s.frameNumber) {
      // The camera sent nothing new since the last tick. Nothing is learnt from it, and the
      // verdict of the last new picture stands for a few ticks, so a tick that comes between
      // two frames neither invents nor hides motion; a picture that stays frozen longer is no
      // motion.
      ++s.repeatedTicks;
      if (s.repeatedTicks <= T::kRepeatTicks) {
        step = lastVerdict(s);
        markDiffMap(s, state);
      }
    } else {
      s.frameNumber = frameNumber;
      step = learnFrame(s, keep, n, noiseFilter, allowance);
      markDiffMap(s, state);
    }
  }

  // The frame becomes the previous one, as in the classic step.
  std::swap(state.prevFrame, frame);
  if (!frame.picture().isNull()) frame.bitmapForWriting();
  state.prevChangeCount = step.changeCount;
  return step;
}

}  // namespace movarix
