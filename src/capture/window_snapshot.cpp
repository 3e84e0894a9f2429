#include "capture/window_snapshot.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace movarix {
namespace snapshot {
namespace {

bool snapshotDepth(int bitDepth) { return bitDepth == 16 || bitDepth == 24 || bitDepth == 32; }

// A size formed in floating point and truncated toward zero, or nullopt when it does not fit
// an int (a rectangle corner near the int limits).
std::optional<int> truncatedSize(double value) {
  const double t = std::trunc(value);
  if (t > std::numeric_limits<int>::max() || t < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  return static_cast<int>(t);
}

void writeRow(const QRgb* source, int width, int bitDepth, std::uint8_t* out) {
  switch (bitDepth) {
    case 16:
      for (int x = 0; x < width; ++x) {
        const QRgb c = source[x];
        const unsigned v = ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3);
        out[2 * x] = static_cast<std::uint8_t>(v);
        out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      break;
    case 24:
      for (int x = 0; x < width; ++x) {
        const QRgb c = source[x];
        out[3 * x] = static_cast<std::uint8_t>(qBlue(c));
        out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
        out[3 * x + 2] = static_cast<std::uint8_t>(qRed(c));
      }
      break;
    default:
      for (int x = 0; x < width; ++x) {
        const QRgb c = source[x];
        out[4 * x] = static_cast<std::uint8_t>(qBlue(c));
        out[4 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
        out[4 * x + 2] = static_cast<std::uint8_t>(qRed(c));
        out[4 * x + 3] = 0;
      }
      break;
  }
}

}  // namespace

bool captureToDib(QWidget* window, int bitDepth, PixelBitmap& dib) {
  if (window == nullptr || !snapshotDepth(bitDepth) || window->window()->isMinimized() ||
      !window->isVisible() || window->width() <= 0 || window->height() <= 0) {
    dib.clear();
    return false;
  }

  // What QWidget::grab() does, into an image kept from call to call: the widget and its
  // children paint themselves over its background, at the widget's own pixels whatever the
  // screen's density. Parts nobody paints stay black.
  static QImage painted;
  if (painted.size() != window->size()) {
    painted = QImage(window->size(), QImage::Format_RGB32);
    if (painted.isNull()) {
      dib.clear();
      return false;
    }
  }
  painted.fill(Qt::black);
  window->render(&painted, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);

  dib.createBlank(painted.width(), painted.height(), bitDepth);
  if (dib.isEmpty()) return false;
  for (int y = 0; y < painted.height(); ++y) {
    writeRow(reinterpret_cast<const QRgb*>(painted.constScanLine(y)), painted.width(), bitDepth,
             dib.rowBytes(y));
  }
  return true;
}

bool copyBitmapRect(const PixelBitmap& source, int left, int top, int width, int height,
                    PixelBitmap& copy) {
  if (&source == &copy || source.isEmpty() || !snapshotDepth(source.bitDepth())) {
    if (&source != &copy) copy.clear();
    return false;
  }
  const std::optional<int> w =
      width > 0 ? std::optional<int>(width) : truncatedSize(double(source.width()) - left);
  const std::optional<int> h =
      height > 0 ? std::optional<int>(height) : truncatedSize(double(source.height()) - top);
  if (!w || !h || *w <= 0 || *h <= 0) {
    copy.clear();
    return false;
  }
  copy.createBlank(*w, *h, source.bitDepth());  // all bytes 0: black
  if (copy.isEmpty()) return false;

  // Overlap of the rectangle with the source, in 64 bits: left + width may pass the int range.
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left} + *w, source.width());
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top} + *h, source.height());
  if (x0 >= x1 || y0 >= y1) return true;
  const std::size_t bytesPerPixel = static_cast<std::size_t>(source.bitDepth() / 8);
  const std::size_t count = static_cast<std::size_t>(x1 - x0) * bytesPerPixel;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* from = source.rowBytes(static_cast<int>(y)) + x0 * bytesPerPixel;
    std::uint8_t* to = copy.rowBytes(static_cast<int>(y - top)) + (x0 - left) * bytesPerPixel;
    std::memcpy(to, from, count);
  }
  return true;
}

QByteArray dibToBmp(const PixelBitmap& dib) {
  // Only colour-table-free depths are ever made here, so the bitmap's own file form is exactly
  // the 54-byte-header layout.
  if (!snapshotDepth(dib.bitDepth())) return {};
  return dib.toBmp();
}

}  // namespace snapshot

QByteArray captureWindowBmp(QWidget* window, int left, int top, int right, int bottom,
                            bool fromWindow, int bitDepth) {
  (void)fromWindow;  // both ways let the widget paint itself (see the header)
  if (bitDepth == 0) bitDepth = 16;
  // The intermediate images keep their memory between calls (user-interface thread only):
  // the detection tick captures ten times a second.
  static PixelBitmap client;
  static PixelBitmap cropped;
  if (!snapshot::captureToDib(window, bitDepth, client)) return {};
  const std::optional<int> width = snapshot::truncatedSize(double(right) - left + 1);
  const std::optional<int> height = snapshot::truncatedSize(double(bottom) - top + 1);
  if (!width || !height) return {};
  if (!snapshot::copyBitmapRect(client, left, top, *width, *height, cropped)) return {};
  return snapshot::dibToBmp(cropped);
}

}  // namespace movarix
