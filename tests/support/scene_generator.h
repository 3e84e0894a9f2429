#pragma once
// Scripted camera scenes for the detectors: a still room with texture and sensor noise, movers
// of a chosen size, speed and contrast that may stop and go again, light that steps or fades.
// Everything comes from the scene's seed: frame n of a scene is the same picture on every
// run, and asking for it twice gives the same picture twice (a camera that sent nothing new).

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <limits>
#include <vector>

#include "capture/detector_frame.h"

namespace movarix::test {

// The camera control of the monitor window at its default size, and what its capture gives:
// the picture scaled to the control, with one black column and row beyond it.
inline const QSize kControlSize(336, 264);
void captureInControl(const QImage& video, DetectorFrame& frame);

struct SceneMover {
  QSize size;         // video pixels
  double startX = 0;  // top-left corner before it moves (may lie outside the picture)
  double startY = 0;
  double speedX = 0;  // video pixels a second while moving
  double speedY = 0;
  double startAt = 0;                                         // seconds: it moves from here ...
  double stopAt = std::numeric_limits<double>::infinity();    // ... stands from here ...
  double resumeAt = std::numeric_limits<double>::infinity();  // ... and moves again from here
  int level = 40;  // green level of its body in the scene's light (a mild pattern on it)
  // A photograph the mover shows instead, scaled to its size (its colours in the scene's
  // light, with the sensor's noise): a person or an animal cut out of a picture.
  QImage sprite;
};

// A change of the whole picture's light: from `at` the light is multiplied by `factor`,
// reached linearly over `seconds` (0: a step).
struct SceneLight {
  double at = 0;
  double factor = 1;
  double seconds = 0;
};

// The camera tampered with from `at` on, for good: its lens covered (a uniform dark picture
// with the sensor's noise), dazzled (uniform white) or the camera turned (the room, movers
// included, shifted left by `shift` video pixels: what lay right of the picture comes in).
struct SceneTamper {
  enum class Kind { None, Covered, Dazzled, Turned };
  Kind kind = Kind::None;
  double at = std::numeric_limits<double>::infinity();
  int shift = 20;  // Turned; at most SceneGenerator::kTurnMargin
};

// Leaves stirring in front of the room over `area` (a share of the picture, 0..1 each way):
// `leaves` leaves of varied brightness on shade, each swaying up to `sway` pixels back and
// forth on its own rhythm, with sunlight flickering through them by up to `flicker` of a
// leaf's light.
struct SceneFoliage {
  QRectF area;
  int leaves = 0;
  double sway = 3;
  double flicker = 0.25;
};

struct Scene {
  QSize video{320, 240};
  double noise = 2.5;       // standard deviation of the sensor noise, green levels
  double brightness = 1.0;  // the room's light (a dim room: about 0.35)
  std::vector<SceneLight> light;
  std::vector<SceneMover> movers;
  SceneTamper tamper;
  std::vector<SceneFoliage> foliage;  // drawn over the room, under the movers
  bool compressed = false;            // the camera's frames come through JPEG (quality 75, 4:2:0)
  std::uint32_t seed = 1;
};

class SceneGenerator {
 public:
  // How far right of the picture the room goes on, for a camera turned.
  static constexpr int kTurnMargin = 64;
  // The green level of a covered lens, before the sensor's noise; a dazzled one's lies beyond
  // the top of the scale, where the noise is clipped away.
  static constexpr int kCoveredLevel = 6;
  static constexpr int kDazzledLevel = 280;

  explicit SceneGenerator(Scene scene);

  // The picture the camera takes at frame `index` of a camera sending `fps` frames a second
  // (Format_RGB32, the scene's video size).
  QImage frame(std::int64_t index, double fps) const;

  // The light's factor at `seconds` (brightness included).
  double lightAt(double seconds) const;
  // Where the mover is at `seconds`, in video pixels.
  static QRectF moverAt(const SceneMover& mover, double seconds);
  // The first time the mover shows in the picture; infinity if never (within `until`).
  double entersAt(const SceneMover& mover, double until) const;
  // True while the mover is in the picture and moving.
  bool moving(const SceneMover& mover, double seconds) const;
  // When the camera is tampered with; infinity if never.
  double tamperedAt() const;

  const Scene& scene() const { return scene_; }

 private:
  Scene scene_;
  // Green levels of the still room at full light, kTurnMargin columns wider than the picture.
  std::vector<std::uint8_t> room_;
  std::vector<float> noise_;  // a table of unit normal values the frames draw from
  struct Leaf {
    double x, y;          // centre at rest, video pixels
    double rx, ry;        // half-axes
    int level;            // green level in full light
    double swayX, swayY;  // pixels
    double rate, phase;   // its sway: cycles a second, and where it starts
    double sunRate, sunPhase;
    double flicker;
  };
  struct Shade {
    QRect area;
    int level;
  };
  std::vector<Leaf> leaves_;
  std::vector<Shade> shade_;
  void drawFoliage(std::vector<int>& level, double t, int shift) const;
};

}  // namespace movarix::test
