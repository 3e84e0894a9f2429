#include "sources/camera_simulated.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace movarix {

class SimulatedDriver : public CaptureDriver {
 public:
  explicit SimulatedDriver(SimulatedCaptureSystem& system) : system_(system) {}
  bool start() override {
    ++system_.connectAttempts_;
    if (!system_.present_) return false;
    system_.startMs_ = system_.clock_.uptimeMs();
    lastIndex_ = -1;
    return true;
  }
  // Nothing runs in the background: frames are made when the preview asks for one.
  void stop() override {}
  QImage takeFrame(QSize) override {
    if (!system_.present_) return {};
    // Frames keep coming at the camera's rate, a fixed picture included; a new fixed picture
    // is a new frame at once.
    const std::int64_t index = (system_.clock_.uptimeMs() - system_.startMs_) / kFrameMs;
    if (index == lastIndex_ && system_.fixedGeneration_ == lastGeneration_) return {};
    lastIndex_ = index;
    lastGeneration_ = system_.fixedGeneration_;
    return system_.frameAt(index);
  }
  bool failed() const override { return !system_.present_; }
  QString errorText() const override {
    return system_.present_ ? QString() : QStringLiteral("camera unplugged");
  }

 private:
  SimulatedCaptureSystem& system_;
  static constexpr std::int64_t kFrameMs = SimulatedCaptureSystem::kFrameMs;
  std::int64_t lastIndex_ = -1;
  std::int64_t lastGeneration_ = 0;
};

SimulatedCaptureSystem::SimulatedCaptureSystem(const Clock& clock) : clock_(clock) {}

std::unique_ptr<CaptureDriver> SimulatedCaptureSystem::createDriver(int number) {
  if (number != 1) return nullptr;
  return std::make_unique<SimulatedDriver>(*this);
}

void SimulatedCaptureSystem::setFixedFrame(const QImage& frame) {
  fixed_ = frame;
  ++fixedGeneration_;
}

QImage SimulatedCaptureSystem::frameAt(std::int64_t index) {
  if (!fixed_.isNull()) return fixed_;
  if (index != cachedIndex_ || cached_.isNull()) {
    cached_ = sceneFrame(index * kFrameMs);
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

// The room without noise or object, drawn once: a soft vertical gradient, a floor, a window
// and a tiled wall.
const QImage& room() {
  static const QImage image = [] {
    QImage r(SimulatedCaptureSystem::kWidth, SimulatedCaptureSystem::kHeight, QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(r.scanLine(y));
      for (int x = 0; x < r.width(); ++x) {
        int red = 150 + y / 6;
        int green = 140 + y / 5;
        int blue = 120 + y / 8;
        if (y > 170) {
          red = 110 + ((x / 16 + y / 16) % 2) * 12;
          green = 90 + ((x / 16 + y / 16) % 2) * 12;
          blue = 70;
        } else if (x > 200 && x < 290 && y > 30 && y < 110) {
          red = 200;
          green = 220;
          blue = 240;
        }
        line[x] = qRgb(red, green, blue);
      }
    }
    return r;
  }();
  return image;
}

}  // namespace

QImage SimulatedCaptureSystem::sceneFrame(std::int64_t elapsedMs) {
  const QImage& background = room();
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
  const QRgb objectColour = qRgb(40, 35, 60);

  for (int y = 0; y < kHeight; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(background.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Only the columns around the object need the exact test.
    const int dy = y - objectY;
    const bool rowCrossed = objectVisible && dy * dy <= radius * radius;
    const int discFrom = rowCrossed ? objectX - radius : kWidth;
    const int discTo = rowCrossed ? objectX + radius : -1;
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - objectX;
      const bool inDisc = x >= discFrom && x <= discTo && dx * dx + dy * dy <= radius * radius;
      const QRgb base = inDisc ? objectColour : from[x];
      // Mild sensor noise of a few levels per channel.
      const std::uint32_t n = nextRandom(noise);
      line[x] = qRgb(clampByte(qRed(base) + static_cast<int>(n & 7) - 3),
                     clampByte(qGreen(base) + static_cast<int>((n >> 3) & 7) - 3),
                     clampByte(qBlue(base) + static_cast<int>((n >> 6) & 7) - 3));
    }
  }
  return image;
}

}  // namespace movarix
