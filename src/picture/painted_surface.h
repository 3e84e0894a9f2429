#pragma once
// A widget that keeps what it paints as one image: a capture takes those pixels instead of
// having the widget paint itself once more. The image must be exactly what the widget's paint
// event draws, at the widget's size, and the widget must paint nothing else.

#include <QImage>

namespace movarix {

class PaintedSurface {
 public:
  virtual ~PaintedSurface() = default;
  // The widget's pixels as painted (Format_RGB32, the widget's size); a null image when there
  // is nothing to offer, and the capture then lets the widget paint itself.
  virtual QImage paintedImage() const = 0;

 protected:
  PaintedSurface() = default;
  PaintedSurface(const PaintedSurface&) = default;
  PaintedSurface& operator=(const PaintedSurface&) = default;
};

}  // namespace movarix
