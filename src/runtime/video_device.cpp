/*
 * A widget that shows one capture driver's frames: setSource replaces the driver, setPreview runs
 * a timer that calls refresh, and refresh keeps each new frame with a copy scaled to the control,
 * which paintEvent draws (black until a first frame comes).
 */
#include "runtime/video_device.h"

#include <QPainter>

namespace movarix {

VideoDevice::VideoDevice(CaptureSystem* cameras, QWidget* parent)
    : QWidget(parent), cameras_(cameras) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&previewTimer_, &QTimer::timeout, this, &VideoDevice::refresh);
}

VideoDevice::~VideoDevice() {
  if (driver_) driver_->stop();
}

void VideoDevice::setSource(int number) {
  previewTimer_.stop();
  if (driver_) {
    driver_->stop();
    driver_.reset();
  }
  source_ = number;
  if (!cameras_) return;
  std::unique_ptr<CaptureDriver> driver = cameras_->createDriver(number);
  // A driver that fails to start is discarded, leaving driver_ empty so that setPreview(true) then
  // returns false.
  if (driver && driver->start()) driver_ = std::move(driver);
}

bool VideoDevice::setPreview(bool on, int rateMs) {
  // A rateMs of -1, zero or less keeps the previous interval (60 ms at first).
  if (rateMs != -1 && rateMs > 0) rateMs_ = rateMs;
  if (!on) {
    previewTimer_.stop();
    return true;
  }
  if (!driver_) return false;
  previewTimer_.start(rateMs_);
  refresh();
  return true;
}

void VideoDevice::refresh() {
  if (!driver_) return;
  QImage frame = driver_->latestFrame();
  // An unchanged cacheKey means the driver handed back the same image as last time, so there is
  // nothing to rescale or repaint.
  if (frame.isNull() || frame.cacheKey() == frameKey_) return;
  frameKey_ = frame.cacheKey();
  frame_ = std::move(frame);
  // Scale once per new frame, not at every paint: the detection tick grabs the control ten
  // times a second.
  shown_ = frame_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
               .convertToFormat(QImage::Format_RGB32);
  update();
}

void VideoDevice::resizeEvent(QResizeEvent*) {
  if (!frame_.isNull()) {
    shown_ = frame_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .convertToFormat(QImage::Format_RGB32);
  }
}

void VideoDevice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (shown_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.drawImage(0, 0, shown_);
}

}  // namespace movarix
