#include "support/scene_catalogue.h"

namespace movarix::test {

SceneMover person(double speed, double startAt) {
  SceneMover m;
  m.size = QSize(24, 32);
  m.startX = -24;
  m.startY = 100;
  m.speedX = speed;
  m.startAt = startAt;
  m.level = 45;
  return m;
}

SceneMover cat(double speed) {
  SceneMover m;
  m.size = QSize(20, 15);
  m.startX = -20;
  m.startY = 190;
  m.speedX = speed;
  m.startAt = 3.0;
  m.level = 70;
  return m;
}

SceneMover hand() {
  SceneMover m;
  m.size = QSize(18, 22);
  m.startX = 200;
  m.startY = 240;
  m.speedY = -80;
  m.startAt = 3.0;
  m.stopAt = 4.0;  // 80 pixels into the picture
  m.resumeAt = 6.0;
  m.level = 60;
  return m;
}

Scene room(double noise, double brightness) {
  Scene s;
  s.noise = noise;
  s.brightness = brightness;
  return s;
}

Scene with(Scene scene, const SceneMover& mover) {
  scene.movers.push_back(mover);
  return scene;
}

Scene lit(Scene scene, const SceneLight& light) {
  scene.light.push_back(light);
  return scene;
}

Scene foliage(double share) {
  Scene s = room();
  // Leaves over the top of the picture, two layers deep, through the stream's compression.
  const int leaves = static_cast<int>(2400 * share);
  s.foliage.push_back({QRectF(0, 0, 1, share), leaves});
  s.compressed = true;
  return s;
}

Scene bush() {
  Scene s = room();
  s.foliage.push_back({QRectF(0.55, 0.55, 0.45, 0.45), 520});
  s.compressed = true;
  return s;
}

Scene tampered(Scene scene, SceneTamper::Kind kind, double at) {
  scene.tamper.kind = kind;
  scene.tamper.at = at;
  return scene;
}

namespace {

// A walk across the whole picture at `speed`, with a second after it has left.
NamedScene walk(const char* name, double speed) {
  return {QString::fromLatin1(name), with(room(), person(speed)), 3 + 344 / speed + 1};
}

std::vector<NamedScene> catalogue() {
  SceneMover stands = person(50);
  stands.stopAt = 6.0;     // stands at x = 126 ...
  stands.resumeAt = 26.0;  // ... for 20 s, then walks out
  return {
      walk("walk-20", 20),
      walk("walk-60", 60),
      walk("walk-150", 150),
      {QStringLiteral("enter-stand-leave"), with(room(), stands), 31},
      {QStringLiteral("cat"), with(room(), cat(40)), 12.5},
      {QStringLiteral("hand"), with(room(), hand()), 10},
      {QStringLiteral("light-on"), lit(room(), {5, 1.6, 0}), 25},
      {QStringLiteral("light-off"), lit(room(), {5, 0.4, 0}), 25},
      {QStringLiteral("exposure-step"), lit(room(), {5, 1.15, 0}), 20},
      {QStringLiteral("dusk"), lit(room(), {5, 0.7, 60}), 66},
      {QStringLiteral("dim-room"), room(6.0, 0.35), 30},
      {QStringLiteral("noise-only"), room(), 30},
      // The tampered picture stays: its alarm comes within half a second and ends once the
      // detector has taken the picture as the room.
      {QStringLiteral("covered"), tampered(room(), SceneTamper::Kind::Covered, 5), 25},
      {QStringLiteral("dazzled"), tampered(room(), SceneTamper::Kind::Dazzled, 5), 25},
      {QStringLiteral("turned"), tampered(room(), SceneTamper::Kind::Turned, 5), 25},
      // Leaves stirring over 75% of the picture, and a bush in a corner: the room, once learnt.
      {QStringLiteral("foliage"), foliage(0.75), 60},
      {QStringLiteral("bush"), bush(), 40},
      // Someone walks in front of the foliage once it has been learnt.
      {QStringLiteral("foliage-walk"), with(foliage(0.75), person(40, 12)), 25},
  };
}

}  // namespace

QStringList sceneNames() {
  QStringList names;
  for (const NamedScene& s : catalogue()) names << s.name;
  return names;
}

std::optional<NamedScene> namedScene(const QString& name) {
  for (NamedScene& s : catalogue()) {
    if (s.name == name) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace movarix::test
