#pragma once
// A camera whose frames come in on a thread of their own and are announced, as a network
// camera's are: the test delivers them, from any thread, and counts what the control takes.

#include <QImage>
#include <functional>
#include <memory>
#include <mutex>

#include "sources/capture_driver.h"

namespace movarix::test {

class AnnouncingCamera : public CaptureSystem {
 public:
  class Driver : public CaptureDriver {
   public:
    explicit Driver(AnnouncingCamera& camera) : camera_(camera) {}
    bool start() override { return true; }
    void stop() override {}
    QImage takeFrame(QSize size) override {
      const std::lock_guard<std::mutex> lock(camera_.mutex);
      ++camera_.takes;
      if (!camera_.fresh) return {};
      camera_.fresh = false;
      ++camera_.taken;
      QImage frame(size, QImage::Format_RGB32);
      frame.fill(camera_.colour);
      return frame;
    }
    bool failed() const override { return false; }
    void setAnnouncer(std::function<void()> ready) override {
      const std::lock_guard<std::mutex> lock(camera_.mutex);
      camera_.announce = std::move(ready);
    }
    bool announcing() const override { return true; }

   private:
    AnnouncingCamera& camera_;
  };
  std::unique_ptr<CaptureDriver> createDriver(int) override {
    return std::make_unique<Driver>(*this);
  }
  QStringList sourceNames() const override { return {QStringLiteral("http://camera/")}; }

  // A new frame of one colour and its announcement; any thread.
  void deliver(QRgb of = qRgb(0x40, 0x40, 0x40)) {
    std::function<void()> ready;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      colour = of;
      fresh = true;
      ++delivered;
      ready = announce;
    }
    if (ready) ready();
  }
  int takesSoFar() {
    const std::lock_guard<std::mutex> lock(mutex);
    return takes;
  }
  int takenSoFar() {
    const std::lock_guard<std::mutex> lock(mutex);
    return taken;
  }

  std::mutex mutex;
  std::function<void()> announce;
  bool fresh = false;
  QRgb colour = 0;
  int delivered = 0;
  int takes = 0;  // calls of takeFrame
  int taken = 0;  // frames it returned
};

}  // namespace movarix::test
