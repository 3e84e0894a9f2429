#pragma once
// The object finder: a COCO detector net read from a file and run on the CPU (OpenCV's DNN
// module, one thread), asked about a part of a picture. Nothing of OpenCV shows here: a picture
// and a region go in, objects with scores and boxes come out. One owner thread at a time.

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "classify/found_object.h"

namespace movarix {

// The nets the finder reads. NanoDet: the project's conversion of the NanoDet graph (scripts/
// tfjs_to_onnx.py), 416 x 416 RGB in, six outputs (class scores and side distributions at
// strides 8, 16 and 32). Yolo: a YOLO v5 or v8 ONNX export of 640 x 640 brought by the user.
enum class FinderKind { NanoDet, Yolo };
// "nanodet" or "yolo"; false for anything else.
bool finderKindFromName(const QString& name, FinderKind* kind);

class ObjectFinder {
 public:
  ~ObjectFinder();
  ObjectFinder(const ObjectFinder&) = delete;
  ObjectFinder& operator=(const ObjectFinder&) = delete;

  // Reads the net at path and runs it once on a blank picture to see that its outputs are
  // those of `kind`. nullptr with *error set to one line saying why (no file, not a net this
  // module reads, a net of another kind) otherwise.
  static std::unique_ptr<ObjectFinder> load(const QString& path, FinderKind kind, QString* error);

  // The objects scoring at least minScore in the part `region` of the picture (the whole
  // picture when region is empty), after overlapping boxes of a class are merged; boxes in the
  // picture's pixels, best first. The region is stretched over the net's input (callers keep
  // it near square). An empty or unreadable picture gives nothing and counts no call.
  std::vector<FoundObject> find(const QImage& picture, QRect region, float minScore);

  // The raw outputs for one input already in the net's form (3 planes of inputSize squared
  // values, red, green, blue, each 0..1), in the order of outputNames. Empty on failure.
  std::vector<std::vector<float>> forward(const std::vector<float>& planes);
  std::vector<QString> outputNames() const;

  FinderKind kind() const;
  int inputSize() const;
  // How many times the net has run (find and forward, not the check at load).
  std::uint64_t calls() const;

 private:
  struct Impl;
  explicit ObjectFinder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace movarix
