#pragma once
// Fitting a camera's picture to the preview, once per new frame. Any thread.

#include <QImage>
#include <QSize>
#include <array>
#include <cstddef>

namespace movarix {

// A few pictures written in turn, one per frame. A picture handed out is written again only
// once everyone it went to (the preview, the detector) has let it go; until then a new one is
// made. A stream of frames so reuses the same memory instead of fresh pages at every frame,
// whose first writes each cost the system a page fault. One thread.
class PictureRing {
 public:
  // A picture of this size and format to write into: one of ours that nobody holds any more,
  // or a new one.
  QImage take(QSize size, QImage::Format format);
  // Keeps a shallow copy of a picture written, to be taken again once it is free.
  void keep(const QImage& picture);

 private:
  static constexpr std::size_t kPictures = 4;
  std::array<QImage, kPictures> pictures_;
  std::size_t next_ = 0;  // the one replaced when every picture is held elsewhere
};

// The picture resized by nearest neighbour, each pixel taken from the centre of the area it
// covers, as Format_RGB32 (another format is converted first); a null image for a null picture
// or an empty size. With a ring, an RGB32 picture is written into one of its pictures.
QImage scaleNearest(const QImage& picture, QSize size, PictureRing* ring = nullptr);

}  // namespace movarix
