#pragma once
// What the object finder reports: one object of the 80 COCO classes, with the net's score and
// its box in the pixels of the picture it was asked about. Plain values, no library types.

#include <QRect>
#include <QString>
#include <vector>

namespace movarix {

inline constexpr int kCocoClasses = 80;
inline constexpr int kCocoPerson = 0;

struct FoundObject {
  int classId = -1;  // 0 .. kCocoClasses - 1
  float score = 0;   // 0 .. 1
  QRect box;         // in the picture's pixels, clipped to it
};

// The COCO class's English name ("person", "cat", …); empty outside 0 .. kCocoClasses - 1.
QString cocoLabel(int classId);
// The class of a COCO name; -1 for anything else.
int cocoClass(const QString& label);
// The classes a home's monitor keeps besides the person: cat, dog, car.
bool isKeptClass(int classId);

// The objects of `found` whose class is kept (the person included) and whose score is at least
// minScore, best first.
std::vector<FoundObject> keptObjects(const std::vector<FoundObject>& found, float minScore);

}  // namespace movarix
