#pragma once
// A camera control at the monitor window's size on a plain window, with the simulated camera
// as its driver: a test or benchmark decides the picture and captures the control as the
// detection tick does. Header-only, so that benchmarks share it without the test framework.

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include "capture/window_snapshot.h"
#include "sources/camera_simulated.h"
#include "sources/video_device.h"

namespace movarix::test {

class CameraRig {
 public:
  static constexpr int kWidth = 336;
  static constexpr int kHeight = 264;

  explicit CameraRig(const Clock& clock) : cameras(clock) {
    window.resize(600, 400);
    video = new VideoDevice(&cameras, &window);
    video->setGeometry(16, 16, kWidth, kHeight);
    window.show();
    video->setSource(1);
  }

  // The camera shows this picture from now on, and the control has fetched it.
  void show(const QImage& picture) {
    cameras.setFixedFrame(picture.copy());
    video->refresh();
  }
  void show(QRgb colour) {
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(colour);
    show(picture);
  }

  // The control's client area with one extra black column and row, as a 24-bit BMP.
  QByteArray capture() const { return captureWindowBmp(video, 0, 0, kWidth, kHeight, true, 24); }
  QSize size() const { return {kWidth, kHeight}; }

  SimulatedCaptureSystem cameras;
  QWidget window;
  VideoDevice* video = nullptr;  // owned by window
};

}  // namespace movarix::test
