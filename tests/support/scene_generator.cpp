/*
 * Builds deterministic camera frames for detector tests from a Scene. The constructor draws
 * everything random from one generator seeded by the scene: the room's texture, then a table of
 * normal noise values, then the room's extra columns right of the picture, then the foliage's
 * leaves. frame() reads that state without changing it: room, foliage, movers, tamper and light
 * are layered into green levels, then per-frame noise and a warm tint are added, and the result
 * may go through a JPEG round trip. moverAt, entersAt, moving and tamperedAt give the script's own
 * times and places for tests to compare with what a detector reports.
 */
#include "support/scene_generator.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "picture/jpeg.h"
#include "picture/picture_scale.h"

namespace movarix::test {
namespace {

// 2^18 entries, a power of two, so frame() wraps its walk through the table with a mask instead of
// a modulo.
constexpr std::size_t kNoiseTable = std::size_t{1} << 18;

}  // namespace

void captureInControl(const QImage& video, DetectorFrame& frame) {
  // The painted size passed is one larger each way than the scaled picture (337 x 265 for 336 x
  // 264), the extra column and row being the black edge the header describes.
  frame.setPainted(scaleNearest(video, kControlSize), kControlSize.width() + 1,
                   kControlSize.height() + 1);
}

SceneGenerator::SceneGenerator(Scene scene) : scene_(std::move(scene)) {
  std::mt19937 rng(scene_.seed);
  const int w = scene_.video.width();
  const int h = scene_.video.height();
  // Each row of room_ holds kTurnMargin extra columns, 384 for a 320-wide picture, which a turned
  // camera shifts into view.
  const int stride = w + kTurnMargin;
  // Soft shapes from a few waves, and a fine grain on them: a room with furniture and walls,
  // between 80 and 190 in full light.
  std::uniform_real_distribution<double> phase(0, 6.2832);
  std::uniform_real_distribution<double> freq(0.01, 0.08);
  struct Wave {
    double fx, fy, p, a;
  };
  std::vector<Wave> waves;
  // Six waves of amplitude 9 sum to at most ±54 around 135, about 81 to 189, before the blocks and
  // grain; the clamp keeps the result within 80 to 190.
  for (int k = 0; k < 6; ++k) waves.push_back({freq(rng), freq(rng), phase(rng), 9.0});
  std::uniform_int_distribution<int> grain(-6, 6);
  room_.resize(static_cast<std::size_t>(stride) * h);
  const auto place = [&](int x, int y) {
    double v = 135;
    for (const Wave& wave : waves) v += wave.a * std::sin(wave.fx * x + wave.fy * y + wave.p);
    // A few block-shaped objects (a cupboard, a picture frame).
    if ((x / 40 + y / 30) % 5 == 0) v += 18;
    // The grain comes from the shared generator, so the order in which place is called decides
    // every later draw.
    v += grain(rng);
    room_[static_cast<std::size_t>(y) * stride + x] =
        static_cast<std::uint8_t>(std::clamp(v, 80.0, 190.0));
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) place(x, y);
  }
  std::normal_distribution<float> normal(0, 1);
  noise_.resize(kNoiseTable);
  // Drawn before the margin columns, so a change to kTurnMargin leaves the picture's noise table
  // as it was.
  for (float& n : noise_) n = normal(rng);
  // The room right of the picture comes last, so that the picture's room and noise are the
  // same as without it.
  for (int y = 0; y < h; ++y) {
    for (int x = w; x < stride; ++x) place(x, y);
  }
  // The foliage comes after the room, which stays the same picture with or without it.
  std::uniform_real_distribution<double> unit(0, 1);
  for (const SceneFoliage& f : scene_.foliage) {
    // The share-based area in pixels: foliage(0.75) at 320 x 240 covers 0,0 to 320 x 180.
    const QRectF area(f.area.x() * w, f.area.y() * h, f.area.width() * w, f.area.height() * h);
    shade_.push_back({area.toRect(), 30});
    for (int k = 0; k < f.leaves; ++k) {
      Leaf leaf{};
      leaf.x = area.left() + unit(rng) * area.width();
      leaf.y = area.top() + unit(rng) * area.height();
      leaf.rx = 3 + 4 * unit(rng);
      leaf.ry = 2 + 2.5 * unit(rng);
      // Leaves range from level 45 to 194, darker and lighter than the room.
      leaf.level = 45 + static_cast<int>(150 * unit(rng));
      leaf.swayX = f.sway * (0.3 + 0.7 * unit(rng));
      leaf.swayY = f.sway * 0.5 * unit(rng);
      leaf.rate = 0.3 + 1.2 * unit(rng);
      leaf.phase = 6.2832 * unit(rng);
      leaf.sunRate = 0.5 + 2.5 * unit(rng);
      leaf.sunPhase = 6.2832 * unit(rng);
      leaf.flicker = f.flicker * unit(rng);
      leaves_.push_back(leaf);
    }
  }
}

void SceneGenerator::drawFoliage(std::vector<int>& level, double t, int shift) const {
  const int w = scene_.video.width();
  const int h = scene_.video.height();
  for (const Shade& s : shade_) {
    // The shade moves with a turned camera and is clipped to the picture, so a shifted area never
    // writes outside level.
    const QRect r = s.area.translated(-shift, 0).intersected(QRect(0, 0, w, h));
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        // Shade is 30 plus a fixed ripple of 0 to 10, the same in every frame.
        level[static_cast<std::size_t>(y) * w + x] = s.level + ((x * 7 + y * 13) % 11);
      }
    }
  }
  for (const Leaf& leaf : leaves_) {
    const double cx = leaf.x - shift + leaf.swayX * std::sin(6.2832 * leaf.rate * t + leaf.phase);
    // Twice the phase in y keeps each leaf's vertical sway out of step with its horizontal one.
    const double cy = leaf.y + leaf.swayY * std::sin(6.2832 * leaf.rate * t + 2 * leaf.phase);
    // Sunlight through the leaves above: a leaf is lit more or less from moment to moment.
    const double sun = 1 + leaf.flicker * std::sin(6.2832 * leaf.sunRate * t + leaf.sunPhase);
    // With flicker 0.25 a leaf's light swings by up to a quarter either way; the clamp in frame()
    // caps any result.
    const int lit = static_cast<int>(std::lround(leaf.level * sun));
    // The leaf's bounding box is clipped to the picture before the ellipse test.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - leaf.rx)));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(cx + leaf.rx)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - leaf.ry)));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(cy + leaf.ry)));
    for (int y = y0; y <= y1; ++y) {
      const double dy = (y + 0.5 - cy) / leaf.ry;
      for (int x = x0; x <= x1; ++x) {
        const double dx = (x + 0.5 - cx) / leaf.rx;
        if (dx * dx + dy * dy > 1) continue;
        // The leaf is darker at its rim.
        level[static_cast<std::size_t>(y) * w + x] = dx * dx + dy * dy > 0.6 ? lit * 4 / 5 : lit;
      }
    }
  }
}

double SceneGenerator::lightAt(double seconds) const {
  double factor = scene_.brightness;
  for (const SceneLight& l : scene_.light) {
    if (seconds < l.at) continue;
    // Each change ramps linearly and they multiply; dusk {5, 0.7, 60} at 35 s gives part 0.5 and
    // factor 1 + (-0.3)(0.5) = 0.85.
    const double part = l.seconds > 0 ? std::min(1.0, (seconds - l.at) / l.seconds) : 1.0;
    factor *= 1 + (l.factor - 1) * part;
  }
  return factor;
}

QRectF SceneGenerator::moverAt(const SceneMover& m, double seconds) {
  // Time spent moving: the first leg up to stopAt plus any time after resumeAt. For the standing
  // person (start 3, stop 6, resume 26, speed 50) at 30 s this is 3 + 4 = 7, so x = -24 + 350 =
  // 326.
  const double moved = std::clamp(seconds - m.startAt, 0.0, std::max(0.0, m.stopAt - m.startAt)) +
                       std::max(0.0, seconds - m.resumeAt);
  return {m.startX + m.speedX * moved, m.startY + m.speedY * moved,
          static_cast<double>(m.size.width()), static_cast<double>(m.size.height())};
}

double SceneGenerator::entersAt(const SceneMover& mover, double until) const {
  const QRectF picture(0, 0, scene_.video.width(), scene_.video.height());
  // Scans in 1 ms steps from 0, so the result is accurate to a millisecond and costs until × 1000
  // calls.
  for (double t = 0; t <= until; t += 0.001) {
    if (moverAt(mover, t).intersects(picture)) return t;
  }
  return std::numeric_limits<double>::infinity();
}

bool SceneGenerator::moving(const SceneMover& m, double seconds) const {
  const QRectF picture(0, 0, scene_.video.width(), scene_.video.height());
  // Standing between stopAt and resumeAt, or being outside the picture, both count as not moving.
  const bool inMotion = seconds >= m.startAt && (seconds < m.stopAt || seconds >= m.resumeAt);
  return inMotion && moverAt(m, seconds).intersects(picture);
}

double SceneGenerator::tamperedAt() const {
  return scene_.tamper.kind == SceneTamper::Kind::None ? std::numeric_limits<double>::infinity()
                                                       : scene_.tamper.at;
}

QImage SceneGenerator::frame(std::int64_t index, double fps) const {
  const double t = static_cast<double>(index) / fps;
  const int w = scene_.video.width();
  const int h = scene_.video.height();
  const int stride = w + kTurnMargin;
  const SceneTamper::Kind tamper =
      t >= scene_.tamper.at ? scene_.tamper.kind : SceneTamper::Kind::None;
  // The camera turned sees the room `shift` pixels further right, movers included.
  const int shift =
      tamper == SceneTamper::Kind::Turned ? std::clamp(scene_.tamper.shift, 0, kTurnMargin) : 0;
  std::vector<int> level(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      level[static_cast<std::size_t>(y) * w + x] =
          room_[static_cast<std::size_t>(y) * stride + x + shift];
    }
  }
  drawFoliage(level, t, shift);
  // Sprites' colours where they show (alpha 0 elsewhere).
  std::vector<QRgb> colour;
  for (const SceneMover& m : scene_.movers) {
    const QRect at = moverAt(m, t).translated(-shift, 0).toRect();
    const QRect r = at.intersected(QRect(0, 0, w, h));
    QImage sprite;
    if (!m.sprite.isNull() && !r.isEmpty()) {
      // The sprite is scaled to the whole mover, not just its visible part, so x - at.x() and y -
      // at.y() index it even at the picture's edge.
      sprite = m.sprite.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_ARGB32);
      // The colour buffer exists only once a sprite shows; empty means every pixel takes the
      // tinted grey.
      if (colour.empty()) colour.assign(static_cast<std::size_t>(w) * h, 0);
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        if (!sprite.isNull()) {
          colour[static_cast<std::size_t>(y) * w + x] =
              sprite.pixel(x - at.x(), y - at.y()) | 0xFF000000u;
          continue;
        }
        // A checked pattern of 4 pixels, as clothes or fur have.
        level[static_cast<std::size_t>(y) * w + x] = m.level + (((x + shift + y) / 4) % 2 ? 6 : -6);
      }
    }
  }
  double light = lightAt(t);
  if (tamper == SceneTamper::Kind::Covered || tamper == SceneTamper::Kind::Dazzled) {
    // The lens sees no room: one level all over, dark, or beyond the top of the scale.
    std::fill(level.begin(), level.end(),
              tamper == SceneTamper::Kind::Covered ? kCoveredLevel : kDazzledLevel);
    // Light is not applied to a covered or dazzled lens, so 280 plus noise is always clipped to
    // 255 and 6 stays dark.
    light = 1;
  }
  // Each frame draws its noise from its own place in the table.
  std::mt19937 rng(scene_.seed * 7919U + static_cast<std::uint32_t>(index));
  const std::size_t offset = rng() % kNoiseTable;
  // An odd step is coprime with the power-of-two table size, so the walk passes every entry before
  // repeating.
  const std::size_t step = 2 * (rng() % 1000) + 7;  // odd: visits the whole table
  QImage image(w, h, QImage::Format_RGB32);
  std::size_t k = offset;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const double base = level[static_cast<std::size_t>(y) * w + x] * light;
      k = (k + step) & (kNoiseTable - 1);
      const double n = scene_.noise * noise_[k];
      const int g = std::clamp(static_cast<int>(std::lround(base + n)), 0, 255);
      const QRgb c = colour.empty() ? 0 : colour[static_cast<std::size_t>(y) * w + x];
      // Sprite pixels keep their own channels under the same light and noise, unless the lens is
      // covered or dazzled.
      if (qAlpha(c) != 0 && tamper != SceneTamper::Kind::Covered &&
          tamper != SceneTamper::Kind::Dazzled) {
        const auto lit = [&](int v) {
          return std::clamp(static_cast<int>(std::lround(v * light + n)), 0, 255);
        };
        line[x] = qRgb(lit(qRed(c)), lit(qGreen(c)), lit(qBlue(c)));
        continue;
      }
      // Grey is tinted warm: green g = 135 gives red 145 and blue 123.
      line[x] = qRgb(std::clamp(g + 10, 0, 255), g, std::clamp(g - 12, 0, 255));
    }
  }
  if (scene_.compressed) {
    JpegEncoder encoder;
    encoder.startSession();
    QByteArray jpeg;
    // If encoding fails, the frame is returned uncompressed.
    if (encoder.encode(image, jpeg)) {
      image = decodeJpeg(jpeg).convertToFormat(QImage::Format_RGB32);
    }
  }
  return image;
}

}  // namespace movarix::test
