#include "capture/detection_state.h"

#include <algorithm>
#include <cstring>

namespace movarix {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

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

}  // namespace movarix
