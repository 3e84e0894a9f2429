/*
 * Maps COCO class indexes to their English names and back through one fixed table, and filters a
 * finder's objects down to the kept classes. cocoLabel indexes the table, cocoClass searches it,
 * and isKeptClass looks up the cat, dog and car indexes through cocoClass, so keptObjects depends
 * on the table spelling those three names exactly.
 */
#include "classify/found_object.h"

#include <algorithm>
#include <array>

namespace movarix {

namespace {

// Entry i names class i, so moving an entry changes what every classId means; more names than
// kCocoClasses would not compile.
constexpr std::array<const char*, kCocoClasses> kLabels = {
    "person",        "bicycle",      "car",
    "motorcycle",    "airplane",     "bus",
    "train",         "truck",        "boat",
    "traffic light", "fire hydrant", "stop sign",
    "parking meter", "bench",        "bird",
    "cat",           "dog",          "horse",
    "sheep",         "cow",          "elephant",
    "bear",          "zebra",        "giraffe",
    "backpack",      "umbrella",     "handbag",
    "tie",           "suitcase",     "frisbee",
    "skis",          "snowboard",    "sports ball",
    "kite",          "baseball bat", "baseball glove",
    "skateboard",    "surfboard",    "tennis racket",
    "bottle",        "wine glass",   "cup",
    "fork",          "knife",        "spoon",
    "bowl",          "banana",       "apple",
    "sandwich",      "orange",       "broccoli",
    "carrot",        "hot dog",      "pizza",
    "donut",         "cake",         "chair",
    "couch",         "potted plant", "bed",
    "dining table",  "toilet",       "tv",
    "laptop",        "mouse",        "remote",
    "keyboard",      "cell phone",   "microwave",
    "oven",          "toaster",      "sink",
    "refrigerator",  "book",         "clock",
    "vase",          "scissors",     "teddy bear",
    "hair drier",    "toothbrush"};

}  // namespace

QString cocoLabel(int classId) {
  if (classId < 0 || classId >= kCocoClasses) return {};
  return QString::fromLatin1(kLabels[size_t(classId)]);
}

int cocoClass(const QString& label) {
  for (int i = 0; i < kCocoClasses; ++i) {
    // Exact, case-sensitive comparison; a name not in the table gives -1, which isKeptClass never
    // accepts.
    if (label == QLatin1String(kLabels[size_t(i)])) return i;
  }
  return -1;
}

bool isKeptClass(int classId) {
  // The three names are searched on each call, a linear scan of up to 80 entries apiece.
  return classId == kCocoPerson || classId == cocoClass(QStringLiteral("cat")) ||
         classId == cocoClass(QStringLiteral("dog")) || classId == cocoClass(QStringLiteral("car"));
}

std::vector<FoundObject> keptObjects(const std::vector<FoundObject>& found, float minScore) {
  std::vector<FoundObject> kept;
  for (const FoundObject& f : found) {
    if (f.score >= minScore && isKeptClass(f.classId)) kept.push_back(f);
  }
  // stable_sort keeps the input order among equal scores: two objects of 0.8 stay in the order
  // they were found.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FoundObject& a, const FoundObject& b) { return a.score > b.score; });
  return kept;
}

}  // namespace movarix
