#include "runtime/camera_simulated.h"

#include <cmath>
#include <cstdint>

namespace movarix {

class SimulatedDriver : public CaptureDriver {
 public:
  explicit SimulatedDriver(SimulatedCaptureSystem& system) : system_(system) {}
  bool start() override {
    ++system_.connectAttempts_;
    if (!system_.present_) return false;
    system_.startMs_ = system_.clock_.uptimeMs();
    system_.cachedIndex_ = -1;
    return true;
  }
  void stop() override {}
  QImage latestFrame() override { return system_.frameAt(system_.clock_.uptimeMs()); }

 private:
  SimulatedCaptureSystem& system_;
};

SimulatedCaptureSystem::SimulatedCaptureSystem(const Clock& clock) : clock_(clock) {}

std::unique_ptr<CaptureDriver> SimulatedCaptureSystem::createDriver(int number) {
  if (number != 1) return nullptr;
  return std::make_unique<SimulatedDriver>(*this);
}

void SimulatedCaptureSystem::setFixedFrame(const QImage& frame) {
  if (frame.isNull()) {
    script_ = nullptr;
  } else {
    script_ = [frame](std::int64_t) { return frame; };
  }
  cachedIndex_ = -1;
}

QImage SimulatedCaptureSystem::frameAt(std::int64_t uptimeMs) {
  const std::int64_t elapsed = uptimeMs - startMs_;
  const std::int64_t index = elapsed / kFrameMs;
  if (index != cachedIndex_ || cached_.isNull()) {
    // A fresh image each frame: whoever holds the last one sees a new cache key.
    cached_ = script_ ? script_(elapsed) : sceneFrame(index * kFrameMs);
    cachedIndex_ = index;
  }
  return cached_;
}

namespace {

// A small deterministic generator (xorshift) so that the noise is the same on every run.
std::uint32_t nextRandom(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

QImage SimulatedCaptureSystem::sceneFrame(std::int64_t elapsedMs) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const std::int64_t frameIndex = elapsedMs / kFrameMs;
  std::uint32_t noise = 0x9E3779B9u ^ static_cast<std::uint32_t>(frameIndex * 2654435761u);
  if (noise == 0) noise = 1;

  // Where the object is: it crosses from left to right during the first part of each cycle.
  const std::int64_t phase = elapsedMs % kCycleMs;
  const bool objectVisible = phase < kCrossingMs;
  const double progress = static_cast<double>(phase) / kCrossingMs;
  const int radius = 28;
  const int objectX = static_cast<int>(-radius + progress * (kWidth + 2 * radius));
  const int objectY = kHeight / 2 + static_cast<int>(20 * std::sin(progress * 6.283));

  for (int y = 0; y < kHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      // A room-like background: a soft vertical gradient, a floor, a window and a tiled wall.
      int r = 150 + y / 6;
      int g = 140 + y / 5;
      int b = 120 + y / 8;
      if (y > 170) {
        r = 110 + ((x / 16 + y / 16) % 2) * 12;
        g = 90 + ((x / 16 + y / 16) % 2) * 12;
        b = 70;
      } else if (x > 200 && x < 290 && y > 30 && y < 110) {
        r = 200;
        g = 220;
        b = 240;
      }
      if (objectVisible) {
        const int dx = x - objectX;
        const int dy = y - objectY;
        if (dx * dx + dy * dy <= radius * radius) {
          r = 40;
          g = 35;
          b = 60;
        }
      }
      // Mild sensor noise of a few levels per channel.
      const std::uint32_t n = nextRandom(noise);
      r = clampByte(r + static_cast<int>(n & 7) - 3);
      g = clampByte(g + static_cast<int>((n >> 3) & 7) - 3);
      b = clampByte(b + static_cast<int>((n >> 6) & 7) - 3);
      line[x] = qRgb(r, g, b);
    }
  }
  return image;
}

}  // namespace movarix
