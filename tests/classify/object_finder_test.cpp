// The person detector's net as the program runs it: the converted net gives the original
// graph's outputs (computed by TensorFlow.js when the net was fetched) on fixed pictures, it
// finds the people and animals of Debian's sample pictures, and a file that is not the net
// says so in one line.

#include "classify/object_finder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "classify/model_files.h"

namespace movarix {
namespace {

std::vector<float> readFloats(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  std::vector<float> values(size_t(bytes.size()) / sizeof(float));
  std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
  return values;
}

TEST(ObjectFinderTest, TheConvertedNetGivesTheOriginalGraphsOutputs) {
  MOVARIX_REQUIRE_MODEL();
  QString error;
  auto finder = ObjectFinder::load(test::modelPath(), FinderKind::NanoDet, &error);
  ASSERT_TRUE(finder) << error.toStdString();
  const int n = finder->inputSize();
  for (const char* name : {"person", "dog"}) {
    const QString prefix = test::modelDir() + QStringLiteral("/reference/") + QLatin1String(name);
    QFile rgb(prefix + QStringLiteral(".rgb"));
    ASSERT_TRUE(rgb.open(QIODevice::ReadOnly)) << rgb.fileName().toStdString();
    const QByteArray bytes = rgb.readAll();
    ASSERT_EQ(bytes.size(), 3 * n * n);
    std::vector<float> planes(size_t(3 * n * n));
    for (int i = 0; i < n * n; ++i) {
      for (int c = 0; c < 3; ++c) planes[size_t(c * n * n + i)] = quint8(bytes[3 * i + c]) / 255.0f;
    }
    const std::vector<std::vector<float>> outputs = finder->forward(planes);
    const std::vector<QString> names = finder->outputNames();
    ASSERT_EQ(outputs.size(), 6u);
    ASSERT_EQ(names.size(), 6u);
    for (size_t k = 0; k < names.size(); ++k) {
      const std::vector<float> reference = readFloats(prefix + "-" + names[k] + ".f32");
      ASSERT_EQ(reference.size(), outputs[k].size()) << name << " " << names[k].toStdString();
      double worst = 0;
      for (size_t i = 0; i < reference.size(); ++i) {
        worst = std::max(worst, double(std::fabs(reference[i] - outputs[k][i])));
      }
      EXPECT_LE(worst, 1e-3) << name << " " << names[k].toStdString();
    }
  }
}

// Whether a box of `label` scoring at least minScore lies over `where`.
bool foundOver(const std::vector<FoundObject>& found, const char* label, QPoint where,
               float minScore) {
  for (const FoundObject& f : found) {
    if (cocoLabel(f.classId) == QLatin1String(label) && f.score >= minScore &&
        f.box.contains(where)) {
      return true;
    }
  }
  return false;
}

bool foundAny(const std::vector<FoundObject>& found, const char* label, float minScore) {
  for (const FoundObject& f : found) {
    if (cocoLabel(f.classId) == QLatin1String(label) && f.score >= minScore) return true;
  }
  return false;
}

TEST(ObjectFinderTest, FindsThePeopleAndAnimalsOfSamplePictures) {
  MOVARIX_REQUIRE_MODEL();
  QString error;
  auto finder = ObjectFinder::load(test::modelPath(), FinderKind::NanoDet, &error);
  ASSERT_TRUE(finder) << error.toStdString();
  const QImage person = test::darknetPicture("person");
  const QImage dog = test::darknetPicture("dog");
  ASSERT_FALSE(person.isNull()) << "Debian's darknet package holds the pictures";
  ASSERT_FALSE(dog.isNull());
  // The person standing in the middle of person.jpg (640 x 424) scores about 0.72, the dog
  // lying on the left and the dog of dog.jpg about 0.4: NanoDet is surer of people.
  const std::vector<FoundObject> inPerson = finder->find(person, QRect(), 0.3f);
  EXPECT_TRUE(foundOver(inPerson, "person", QPoint(235, 240), 0.6f));
  EXPECT_TRUE(foundOver(inPerson, "dog", QPoint(137, 305), 0.3f));
  const std::vector<FoundObject> inDog = finder->find(dog, QRect(), 0.3f);
  EXPECT_FALSE(foundAny(inDog, "person", 0.3f));
  EXPECT_TRUE(foundOver(inDog, "dog", QPoint(244, 381), 0.3f));
  EXPECT_EQ(finder->calls(), 2u);
  // Asked about a region around the person alone: boxes still in the picture's pixels.
  const std::vector<FoundObject> inRegion = finder->find(person, QRect(110, 60, 250, 350), 0.5f);
  EXPECT_TRUE(foundOver(inRegion, "person", QPoint(235, 240), 0.5f));
  for (const FoundObject& f : inRegion) EXPECT_TRUE(QRect(110, 60, 250, 350).contains(f.box));
}

TEST(ObjectFinderTest, AFileThatIsNotTheNetSaysSoInOneLine) {
  MOVARIX_REQUIRE_MODEL();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile whole(test::modelPath());
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  const QString truncated = dir.filePath("truncated.onnx");
  const QString words = dir.filePath("words.onnx");
  {
    QFile f(truncated);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.left(bytes.size() / 2));
    QFile g(words);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("not a net\n");
  }
  struct Case {
    QString path;
    FinderKind kind;
    const char* says;
  } cases[] = {
      {dir.filePath("missing.onnx"), FinderKind::NanoDet, "no such file"},
      {truncated, FinderKind::NanoDet, "not a net OpenCV reads"},
      {words, FinderKind::NanoDet, "not a net OpenCV reads"},
      {test::modelPath(), FinderKind::Yolo, "not a YOLO v5 or v8 net"},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_FALSE(ObjectFinder::load(c.path, c.kind, &error)) << c.path.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    EXPECT_TRUE(error.startsWith(c.path)) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
  }
  FinderKind kind;
  EXPECT_TRUE(finderKindFromName("yolo", &kind));
  EXPECT_EQ(kind, FinderKind::Yolo);
  EXPECT_TRUE(finderKindFromName("nanodet", &kind));
  EXPECT_EQ(kind, FinderKind::NanoDet);
  EXPECT_FALSE(finderKindFromName("centernet", &kind));
}

}  // namespace
}  // namespace movarix
