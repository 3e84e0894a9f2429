// The person watch's worker with a finder of the test's: the newest picture is asked about,
// never a queue; nothing runs unless offered; a finder that cannot load leaves the watch deaf;
// the rate holds the next start back. And the region a tick's moving area asks about.

#include "classify/person_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace movarix {
namespace {

using namespace std::chrono_literals;

// A finder the test holds inside its call until released, and results it waits for.
class HeldFinder {
 public:
  PersonWatch::LoadFn loader() {
    return [this](QString*) -> PersonWatch::FindFn {
      return [this](const QImage& picture, QRect) {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_.push_back(picture.width());
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ > 0; });
        --released_;
        return std::vector<FoundObject>{{kCocoPerson, 0.9f, QRect(0, 0, 1, 1)}};
      };
    };
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void result(const WatchResult& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(r.record);
    changed_.notify_all();
  }
  // Waits (30 s at most) until the finder was entered n times; the widths it was asked about.
  std::vector<int> enteredAtLeast(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return entered_.size() >= n; });
    return entered_;
  }
  std::vector<std::int64_t> resultsAtLeast(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return records_.size() >= n; });
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> entered_;
  std::vector<std::int64_t> records_;
  int released_ = 0;
};

WatchRequest picture(int width, std::int64_t record) {
  return {QImage(width, 10, QImage::Format_RGB32), QRect(), record, record * 100};
}

TEST(PersonWatchTest, AsksAboutTheNewestPictureOnly) {
  HeldFinder finder;
  PersonWatch watch(finder.loader(), 1000, {}, [&](const WatchResult& r) { finder.result(r); });
  EXPECT_EQ(watch.inferences(), 0u);
  watch.offer(picture(1, 1));
  ASSERT_EQ(finder.enteredAtLeast(1), std::vector<int>{1});
  // While the finder works on the first, three more come: only the last is kept.
  watch.offer(picture(2, 2));
  watch.offer(picture(3, 3));
  watch.offer(picture(4, 4));
  EXPECT_TRUE(watch.waiting());
  EXPECT_EQ(watch.dropped(), 2u);
  finder.release();
  EXPECT_EQ(finder.enteredAtLeast(2), (std::vector<int>{1, 4}));
  finder.release();
  EXPECT_EQ(finder.resultsAtLeast(2), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(watch.inferences(), 2u);
  EXPECT_FALSE(watch.waiting());
}

TEST(PersonWatchTest, AFinderThatCannotLoadSaysSoOnceAndHearsNothing) {
  std::mutex mutex;
  std::condition_variable said;
  int lines = 0;
  QString line;
  bool okay = true;
  {
    PersonWatch watch(
        [](QString* error) {
          *error = QStringLiteral("model.onnx: no such file");
          return PersonWatch::FindFn();
        },
        2,
        [&](bool ok, const QString& text) {
          std::lock_guard<std::mutex> lock(mutex);
          okay = ok;
          line = text;
          ++lines;
          said.notify_all();
        },
        {});
    std::unique_lock<std::mutex> lock(mutex);
    said.wait_for(lock, 30s, [&] { return lines > 0; });
    lock.unlock();
    watch.offer(picture(1, 1));
    EXPECT_FALSE(watch.waiting());
    EXPECT_EQ(watch.inferences(), 0u);
  }
  EXPECT_EQ(lines, 1);
  EXPECT_FALSE(okay);
  EXPECT_EQ(line, "model.onnx: no such file");
}

TEST(PersonWatchTest, TheRateHoldsTheNextInferenceBack) {
  HeldFinder finder;
  // One inference in 100 s: the second picture waits, and the watch still stops at once.
  PersonWatch watch(finder.loader(), 0.01, {}, [&](const WatchResult& r) { finder.result(r); });
  const std::int64_t before = PersonWatch::steadyMs();
  watch.offer(picture(1, 1));
  finder.release();
  ASSERT_EQ(finder.resultsAtLeast(1).size(), 1u);
  watch.offer(picture(2, 2));
  EXPECT_GE(watch.nextStartMs(), before + 100'000);
  EXPECT_TRUE(watch.waiting());
  EXPECT_EQ(watch.inferences(), 1u);
}

TEST(PersonWatchTest, TheRegionFollowsASmallMovingArea) {
  const QSize picture(320, 240);
  struct Case {
    QRect moving;
    QRect region;
  } cases[] = {
      {QRect(), QRect()},                                // nothing known: all of it
      {QRect(0, 0, 320, 120), QRect()},                  // half the picture: all of it
      {QRect(100, 100, 24, 32), QRect(80, 84, 64, 64)},  // twice its larger side, square
      {QRect(0, 200, 24, 32), QRect(0, 176, 64, 64)},    // moved inside, not cut
      {QRect(10, 10, 200, 100), QRect(0, 0, 320, 240)},  // larger than the picture allows
  };
  for (const Case& c : cases) EXPECT_EQ(watchRegion(picture, c.moving), c.region) << c.moving.x();
  const QImage image(320, 240, QImage::Format_RGB32);
  EXPECT_FALSE(watchRequestFor(false, image, QRect(1, 1, 5, 5), 1, 0));
  EXPECT_FALSE(watchRequestFor(true, QImage(), QRect(1, 1, 5, 5), 1, 0));
  const auto request = watchRequestFor(true, image, QRect(100, 100, 24, 32), 7, 900);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->region, QRect(80, 84, 64, 64));
  EXPECT_EQ(request->record, 7);
  EXPECT_EQ(request->atMs, 900);
}

}  // namespace
}  // namespace movarix
