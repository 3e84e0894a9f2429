#pragma once
// Turns what a widget currently shows into a complete Windows BMP file held in memory, or into
// an image in memory with the same pixels. The widget paints itself into an off-screen image
// (QWidget::grab()), or hands over the picture it keeps of its painting (a PaintedSurface with
// no child widget on top), the wanted rectangle of its client area is cut out and the result
// is written as BMP bytes. User-interface thread only.
//
// Layout of the bytes: a 14-byte file header ("BM", bfSize = the byte length, bfOffBits 54),
// a 40-byte info header (positive height, 1 plane, no compression, biSizeImage = stride x
// height, resolutions and colour counts 0), no colour table, then the rows bottom row first,
// each padded to a multiple of 4 bytes.
//
// Bit depths: 24 (blue, green, red) and 32 (blue, green, red, 0) are exact; 16 is RGB555
// without bit-field masks, the layout every BMP reader takes for an uncompressed 16-bit file,
// keeping the top 5 bits of each component. 0 means 16. Any other depth (1, 4, 8 would need a
// colour table) gives empty bytes.

#include <QByteArray>
#include <QImage>

#include "capture/detector_frame.h"
#include "picture/pixel_bitmap.h"

class QWidget;

namespace movarix {

// The rectangle from (left, top) to (right, bottom), both corners inclusive, in the widget's
// client coordinates (the widget's own rect). A width or height of 0 or less (right < left,
// for example the default right = -1 with left = 0) reaches the right (bottom) edge of the
// client area. Parts of the rectangle outside the client area are black; the image keeps the
// requested size. Returns empty bytes when window is null, its top-level window is minimised,
// the widget is not visible, the depth is not supported or the image would be too large
// (beyond 2 GiB as a file).
// fromWindow: false would ask for the pixels on the screen rather than the widget painting
// itself; screens cannot be read on every platform, so both values make the widget paint
// itself and give the same result.
QByteArray captureWindowBmp(QWidget* window, int left = 0, int top = 0, int right = -1,
                            int bottom = -1, bool fromWindow = false, int bitDepth = 16);

// The same rectangle at the same depth as an image in frame, whose memory is reused from call
// to call: what captureWindowBmp writes as BMP bytes. False, with frame empty, where
// captureWindowBmp gives empty bytes.
bool captureWindowBitmap(QWidget* window, int left, int top, int right, int bottom, int bitDepth,
                         PixelBitmap& frame);

// The same rectangle (left, top, right, bottom as above) as a frame of the detector, 24-bit: the
// painted picture itself, shared and not copied, when the rectangle starts at the client
// area's top-left corner; written out as a bitmap otherwise. False, with frame empty, where
// captureWindowBmp gives empty bytes.
bool captureWindowFrame(QWidget* window, int left, int top, int right, int bottom,
                        DetectorFrame& frame);

// What a capture of a widget in a minimised window gives: nothing (the captures above), or the
// widget as it would be painted were the window shown (the detection tick, which goes on
// watching while the window is minimised or covered).
enum class WhenMinimised { Nothing, AsPainted };

// The captures above with the memory they paint into kept from call to call: the detection
// tick's capture. One thread.
class WindowCapture {
 public:
  QByteArray bmp(QWidget* window, int left, int top, int right, int bottom, int bitDepth);
  bool bitmap(QWidget* window, int left, int top, int right, int bottom, int bitDepth,
              PixelBitmap& frame);
  bool frame(QWidget* window, int left, int top, int right, int bottom, DetectorFrame& frame,
             WhenMinimised minimised = WhenMinimised::Nothing);

 private:
  QImage rendered_;     // what a widget without a painted picture of its own paints into
  PixelBitmap bitmap_;  // the bitmap bmp() writes out
};

// The part of a painted picture (Format_RGB32) from (left, top), width x height, written into
// frame at the depth (16, 24 or 32) as the captures above write it: what lies outside the
// picture is black. The frame's memory is reused when its geometry stays. False, with the frame
// left as it was, for another depth; false when the frame cannot be made.
bool writePaintedRect(const QImage& painted, int left, int top, int width, int height, int bitDepth,
                      PixelBitmap& frame);

}  // namespace movarix
