#pragma once
// A simulated camera: a deterministic synthetic scene (a textured background, mild sensor
// noise and a dark object crossing the picture every few seconds), driven by a clock. The demo
// program registers it as the system's only capture driver; tests script it frame by frame.

#include <QImage>
#include <functional>

#include "runtime/services.h"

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

  // A camera that is not present cannot be connected (a camera plugged in later: true).
  void setPresent(bool present) { present_ = present; }
  // Replaces the scene: the function gives the frame for a time in ms since the camera started.
  // An empty function restores the built-in scene.
  void setScript(std::function<QImage(std::int64_t elapsedMs)> script) {
    script_ = std::move(script);
  }
  // Shows this one picture from now on (a null image restores the scene).
  void setFixedFrame(const QImage& frame);

  int connectAttempts() const { return connectAttempts_; }

  // The built-in scene at a time since the camera started.
  static QImage sceneFrame(std::int64_t elapsedMs);

 private:
  friend class SimulatedDriver;
  QImage frameAt(std::int64_t uptimeMs);

  const Clock& clock_;
  bool present_ = true;
  int connectAttempts_ = 0;
  std::int64_t startMs_ = 0;
  std::function<QImage(std::int64_t)> script_;
  std::int64_t cachedIndex_ = -1;
  QImage cached_;
};

}  // namespace movarix
