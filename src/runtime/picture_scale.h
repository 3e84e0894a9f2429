#pragma once
// Fitting a camera's picture to the preview, once per new frame. Any thread.

#include <QImage>
#include <QSize>

namespace movarix {

// The picture resized by nearest neighbour, each pixel taken from the centre of the area it
// covers, as Format_RGB32 (another format is converted first); a null image for a null picture
// or an empty size.
QImage scaleNearest(const QImage& picture, QSize size);

}  // namespace movarix
