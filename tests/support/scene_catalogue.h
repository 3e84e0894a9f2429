#pragma once
// The scenes both detectors are judged on, by name: a still room, people walking at several
// speeds, one who stops and goes again, a cat, a hand, light switched, an exposure step, dusk,
// a camera covered, dazzled or turned, stirring foliage and a bush, and a walk in front of
// the foliage.
// The frame-by-frame scene test builds its rows from the same pieces; the scene stream serves a
// named scene to the real program over HTTP.

#include <QString>
#include <QStringList>
#include <optional>

#include "support/scene_generator.h"

namespace movarix::test {

// A person about 1% of the picture (24 x 32 at 320 x 240) walking in from the left.
SceneMover person(double speed, double startAt = 3.0);
// A cat of 20 x 15, lighter than a person, walking in from the left at 3 s.
SceneMover cat(double speed);
// A hand of 18 x 22 raised into the picture from below at 3 s, held still for 2 s, raised on
// out of the top.
SceneMover hand();
// The still room, with its sensor noise and light.
Scene room(double noise = 2.5, double brightness = 1.0);
Scene with(Scene scene, const SceneMover& mover);
Scene lit(Scene scene, const SceneLight& light);
// The room with leaves stirring over the top `share` of the picture (0.6 .. 0.8: foliage in
// front of a window), or a bush in its bottom right corner (20% of the picture), each through
// the stream's JPEG compression.
Scene foliage(double share);
Scene bush();
// The scene with its camera covered, dazzled or turned by 20 pixels at `at` seconds.
Scene tampered(Scene scene, SceneTamper::Kind kind, double at);

struct NamedScene {
  QString name;
  Scene scene;
  double seconds = 0;  // how long it runs
};

// The catalogue's names, in the order a table lists them.
QStringList sceneNames();
std::optional<NamedScene> namedScene(const QString& name);

}  // namespace movarix::test
