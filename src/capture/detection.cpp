#include "capture/detection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/motion_compare.h"

namespace movarix {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

QImage bitmapToImage(const PixelBitmap& bitmap, QSize limit) {
  if (bitmap.isEmpty()) return {};
  QSize size(bitmap.width(), bitmap.height());
  if (limit.isValid()) size = size.boundedTo(limit);
  if (size.isEmpty()) return {};
  if (bitmap.bitDepth() != kFrameBitDepth) {
    const QImage whole = QImage::fromData(bitmap.toBmp(), "BMP");
    return size == whole.size() ? whole : whole.copy(QRect(QPoint(0, 0), size));
  }
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < size.height(); ++y) {
    const std::uint8_t* in = bitmap.row24(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
  }
  return image;
}

DetectionStep detectMotion(const QByteArray& frameBmp, QSize mapSize, int noiseFilter,
                           int allowance, DetectionState& state) {
  // An unreadable frame stays empty (width and height -1): the comparison reads it as black,
  // so a failed capture shows up as motion rather than as a quiet room.
  PixelBitmap bitmap;
  bitmap.loadBmp(frameBmp);
  DetectorFrame frame(std::move(bitmap));
  return detectMotion(frame, mapSize, noiseFilter, allowance, state);
}

bool detectorKindFromName(const QString& name, DetectorKind& kind) {
  for (const DetectorKind k : {DetectorKind::Classic, DetectorKind::Steady}) {
    if (name == QLatin1String(detectorName(k))) {
      kind = k;
      return true;
    }
  }
  return false;
}

const char* detectorName(DetectorKind kind) {
  return kind == DetectorKind::Steady ? "steady" : "classic";
}

DetectionStep runDetector(DetectorFrame& frame, std::uint64_t frameNumber, QSize mapSize,
                          int noiseFilter, int allowance, DetectionState& state) {
  if (state.detector == DetectorKind::Steady)
    return detectSteadily(frame, frameNumber, mapSize, noiseFilter, allowance, state);
  return detectMotion(frame, mapSize, noiseFilter, allowance, state);
}

void prepareDiffMap(QSize mapSize, DetectionState& state) {
  // The map shows only this step's changes, at the control's size, which the captured frame
  // exceeds by one column and one row: white, but for this step's black points. A map of the
  // same size is made white again where the previous step marked it; another is made anew.
  PixelBitmap& map = state.diffMap;
  if (map.width() == mapSize.width() && map.height() == mapSize.height() &&
      map.bitDepth() == kFrameBitDepth) {
    const std::size_t rowBytes = static_cast<std::size_t>(map.width()) * 3;
    for (const int y : state.diffMapMarkedRows) {
      if (std::uint8_t* row = map.row24(y)) std::memset(row, 0xFF, rowBytes);
    }
  } else {
    map.createBlank(mapSize.width(), mapSize.height(), kFrameBitDepth, kWhite);
  }
  state.diffMapMarkedRows.clear();
}

QRect changedArea(const DetectionState& state) {
  const PixelBitmap& map = state.diffMap;
  if (map.bitDepth() != kFrameBitDepth) return {};
  int left = map.width(), right = -1, top = map.height(), bottom = -1;
  for (const int y : state.diffMapMarkedRows) {
    const std::uint8_t* row = map.row24(y);
    if (!row) continue;
    for (int x = 0; x < map.width(); ++x) {
      if (row[3 * x] != 0 || row[3 * x + 1] != 0 || row[3 * x + 2] != 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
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
