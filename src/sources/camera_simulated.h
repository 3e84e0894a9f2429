#pragma once
// A simulated camera: a deterministic synthetic scene (a textured background, mild sensor
// noise and a dark object crossing the picture every few seconds), driven by a clock. The demo
// program registers it as the system's only capture driver; tests script it frame by frame.

#include <QImage>

#include "runtime/services.h"
#include "sources/capture_driver.h"

namespace movarix {

class SimulatedCaptureSystem : public CaptureSystem {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr int kFrameMs = 33;       // about 30 frames a second
  static constexpr int kCrossingMs = 2000;  // the object takes 2 s to cross
  static constexpr int kCycleMs = 6000;     // and comes back every 6 s

  explicit SimulatedCaptureSystem(const Clock& clock);

  std::unique_ptr<CaptureDriver> createDriver(int number) override;
  QStringList sourceNames() const override { return {QStringLiteral("simulated camera")}; }

  // A camera that is not present cannot be connected, and a connected one that stops being
  // present fails as an unplugged camera does (a camera plugged in again: true).
  void setPresent(bool present) { present_ = present; }
  // Shows this one picture from now on, as a new frame (a null image restores the scene).
  void setFixedFrame(const QImage& frame);

  int connectAttempts() const { return connectAttempts_; }

  // The built-in scene at a time since the camera started.
  static QImage sceneFrame(std::int64_t elapsedMs);

 private:
  friend class SimulatedDriver;
  // The frame with this index since the camera started.
  QImage frameAt(std::int64_t index);

  const Clock& clock_;
  bool present_ = true;
  int connectAttempts_ = 0;
  std::int64_t startMs_ = 0;
  QImage fixed_;
  std::int64_t fixedGeneration_ = 0;
  std::int64_t cachedIndex_ = -1;
  QImage cached_;
};

}  // namespace movarix
