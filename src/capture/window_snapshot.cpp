#include "capture/window_snapshot.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "picture/painted_surface.h"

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
    case 24: {
      // Four pixels (blue, green, red, unused as a little-endian word) make three words of
      // blue, green, red bytes.
      int x = 0;
      for (; x + 4 <= width; x += 4) {
        const quint32 p0 = source[x] & 0xFFFFFF;
        const quint32 p1 = source[x + 1] & 0xFFFFFF;
        const quint32 p2 = source[x + 2] & 0xFFFFFF;
        const quint32 p3 = source[x + 3] & 0xFFFFFF;
        qToLittleEndian<quint32>(p0 | (p1 << 24), out + 3 * x);
        qToLittleEndian<quint32>((p1 >> 8) | (p2 << 16), out + 3 * x + 4);
        qToLittleEndian<quint32>((p2 >> 16) | (p3 << 8), out + 3 * x + 8);
      }
      for (; x < width; ++x) {
        const QRgb c = source[x];
        out[3 * x] = static_cast<std::uint8_t>(qBlue(c));
        out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
        out[3 * x + 2] = static_cast<std::uint8_t>(qRed(c));
      }
      break;
    }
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

// A minimised window's widgets stay visible to Qt and paint themselves off the screen as well
// as on it: only the captures that promise nothing for a minimised window refuse it.
bool capturable(const QWidget* window, int bitDepth, WhenMinimised minimised) {
  return window != nullptr && snapshotDepth(bitDepth) &&
         (minimised == WhenMinimised::AsPainted || !window->window()->isMinimized()) &&
         window->isVisible() && window->width() > 0 && window->height() > 0;
}

// The widget's client area as painted, Format_RGB32 at the widget's size; null when it cannot
// be had. A widget that keeps its painted picture and has no child on top of it hands that
// over; any other paints itself, as QWidget::grab() does, into `rendered`, whose memory is
// reused while nobody else holds it: the widget and its children paint themselves over its
// background, at the widget's own pixels whatever the screen's density. Parts nobody paints
// stay black.
QImage paintedPixels(QWidget* window, QImage& rendered) {
  if (const auto* surface = dynamic_cast<const PaintedSurface*>(window)) {
    const bool covered = std::any_of(
        window->children().cbegin(), window->children().cend(), [](const QObject* child) {
          return child->isWidgetType() && static_cast<const QWidget*>(child)->isVisible();
        });
    if (!covered) {
      QImage image = surface->paintedImage();
      if (image.size() == window->size() && image.format() == QImage::Format_RGB32) return image;
    }
  }
  if (rendered.size() != window->size() || rendered.format() != QImage::Format_RGB32) {
    rendered = QImage(window->size(), QImage::Format_RGB32);
    if (rendered.isNull()) return {};
  }
  rendered.fill(Qt::black);
  window->render(&rendered, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return rendered;
}

}  // namespace

}  // namespace snapshot

namespace snapshot {
namespace {

// The rectangle of the capture resolved: its width and height, the way copyBitmapRect resolves
// them (0 or less reaches the painted picture's edge); nullopt when it cannot be had.
struct Resolved {
  int width = 0;
  int height = 0;
};

std::optional<Resolved> resolveRect(const QImage& painted, int left, int top, int right,
                                    int bottom) {
  const std::optional<int> w = truncatedSize(double(right) - left + 1);
  const std::optional<int> h = truncatedSize(double(bottom) - top + 1);
  if (painted.isNull() || !w || !h) return std::nullopt;
  const std::optional<int> width = *w > 0 ? w : truncatedSize(double(painted.width()) - left);
  const std::optional<int> height = *h > 0 ? h : truncatedSize(double(painted.height()) - top);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return Resolved{*width, *height};
}

}  // namespace
}  // namespace snapshot

bool writePaintedRect(const QImage& painted, int left, int top, int width, int height, int bitDepth,
                      PixelBitmap& frame) {
  if (!snapshot::snapshotDepth(bitDepth)) return false;
  // A frame of the same geometry as the last one keeps its memory, and only what the painted
  // pixels do not cover is cleared to black; a new one starts all black.
  if (frame.width() != width || frame.height() != height || frame.bitDepth() != bitDepth) {
    frame.createBlank(width, height, bitDepth);
    if (frame.isEmpty()) return false;
  }
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left} + width, painted.width());
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top} + height, painted.height());
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bitDepth / 8);
  const std::size_t rowSize = static_cast<std::size_t>(width) * bytesPerPixel;
  const bool overlap = x0 < x1 && y0 < y1;
  // Frame columns [before, after) take the painted pixels; the rest of a row is black.
  const std::size_t before = overlap ? static_cast<std::size_t>(x0 - left) * bytesPerPixel : 0;
  const std::size_t after =
      overlap ? static_cast<std::size_t>(x1 - left) * bytesPerPixel : std::size_t{0};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = frame.rowBytes(y);
    const std::int64_t paintedY = std::int64_t{top} + y;
    if (!overlap || paintedY < y0 || paintedY >= y1) {
      std::memset(out, 0, rowSize);
      continue;
    }
    std::memset(out, 0, before);
    const auto* from =
        reinterpret_cast<const QRgb*>(painted.constScanLine(static_cast<int>(paintedY)));
    snapshot::writeRow(from + x0, static_cast<int>(x1 - x0), bitDepth, out + before);
    std::memset(out + after, 0, rowSize - after);
  }
  return true;
}

bool WindowCapture::bitmap(QWidget* window, int left, int top, int right, int bottom, int bitDepth,
                           PixelBitmap& frame) {
  if (bitDepth == 0) bitDepth = 16;
  const QImage painted = snapshot::capturable(window, bitDepth, WhenMinimised::Nothing)
                             ? snapshot::paintedPixels(window, rendered_)
                             : QImage();
  const std::optional<snapshot::Resolved> rect =
      snapshot::resolveRect(painted, left, top, right, bottom);
  // The rectangle is written straight from the painted pixels: no intermediate image of the
  // whole client area.
  if (!rect || !writePaintedRect(painted, left, top, rect->width, rect->height, bitDepth, frame)) {
    frame.clear();
    return false;
  }
  return true;
}

bool WindowCapture::frame(QWidget* window, int left, int top, int right, int bottom,
                          DetectorFrame& frame, WhenMinimised minimised) {
  constexpr int kDepth = 24;
  const QImage painted = snapshot::capturable(window, kDepth, minimised)
                             ? snapshot::paintedPixels(window, rendered_)
                             : QImage();
  const std::optional<snapshot::Resolved> rect =
      snapshot::resolveRect(painted, left, top, right, bottom);
  if (!rect) {
    frame.clear();
    return false;
  }
  // A rectangle from the top-left corner takes the picture as it is; any other is written out.
  if (left == 0 && top == 0) {
    frame.setPainted(painted, rect->width, rect->height);
    return !frame.isEmpty();
  }
  if (!writePaintedRect(painted, left, top, rect->width, rect->height, kDepth,
                        frame.bitmapForWriting())) {
    frame.clear();
    return false;
  }
  return true;
}

QByteArray WindowCapture::bmp(QWidget* window, int left, int top, int right, int bottom,
                              int bitDepth) {
  if (!bitmap(window, left, top, right, bottom, bitDepth, bitmap_)) return {};
  // Only colour-table-free depths are made here, so the bitmap's own file form is exactly the
  // 54-byte-header layout.
  return bitmap_.toBmp();
}

QByteArray captureWindowBmp(QWidget* window, int left, int top, int right, int bottom,
                            bool fromWindow, int bitDepth) {
  (void)fromWindow;  // both ways let the widget paint itself (see the header)
  return WindowCapture().bmp(window, left, top, right, bottom, bitDepth);
}

bool captureWindowBitmap(QWidget* window, int left, int top, int right, int bottom, int bitDepth,
                         PixelBitmap& frame) {
  return WindowCapture().bitmap(window, left, top, right, bottom, bitDepth, frame);
}

bool captureWindowFrame(QWidget* window, int left, int top, int right, int bottom,
                        DetectorFrame& frame) {
  return WindowCapture().frame(window, left, top, right, bottom, frame);
}

}  // namespace movarix
