/*
 * Runs the object finder on a worker thread of its own, fed through a one-picture slot that mutex_
 * guards and wake_ signals. The constructor starts the worker, which loads the finder, reports the
 * outcome through onLoaded, then loops: it waits for a picture, rests until nextStartMs_, takes
 * the newest request, runs find outside the lock and hands the answer to onResult_. offer only
 * replaces the slot, and the destructor sets stopping_, empties the slot and joins. watchRegion
 * and watchRequestFor turn an alarm tick into a request.
 */
#include "classify/person_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "runtime/thread_priority.h"

namespace movarix {

namespace {

// Nice levels below the program's other threads: the detector's tick and the window come first.
constexpr int kLowerBy = 10;

std::int64_t gapOf(double rate) {
  // A non-finite rate falls back to 2 a second, and anything below 0.01 is raised to it; rate 3
  // gives llround(333.3) = 333 ms between starts, rate 0.01 gives 100000 ms.
  const double r = std::isfinite(rate) ? std::max(rate, 0.01) : 2.0;
  return std::int64_t(std::llround(1000.0 / r));
}

}  // namespace

QRect watchRegion(QSize picture, QRect moving) {
  const QRect whole(QPoint(0, 0), picture);
  moving = moving.intersected(whole);
  if (moving.isEmpty()) return {};
  // Areas are multiplied in 64 bits so that large pictures cannot overflow int; in 640 x 480
  // (307200), a 400 x 400 area gives 2 * 160000 = 320000, half or more, so the whole picture is
  // asked about.
  if (2 * std::int64_t(moving.width()) * moving.height() >=
      std::int64_t(picture.width()) * picture.height()) {
    return {};
  }
  // For a 100 x 60 area centred near (300, 200) in 640 x 480, side is 200 and the region is a 200
  // x 200 square around that centre.
  const int side = std::max(moving.width(), moving.height()) * 2;
  QRect region(0, 0, std::min(side, picture.width()), std::min(side, picture.height()));
  region.moveCenter(moving.center());
  // Moved back inside the picture rather than cut, so that it keeps its size.
  region.moveLeft(std::clamp(region.left(), 0, picture.width() - region.width()));
  region.moveTop(std::clamp(region.top(), 0, picture.height() - region.height()));
  return region;
}

std::optional<WatchRequest> watchRequestFor(bool alarm, const QImage& picture, QRect moving,
                                            std::int64_t record, std::int64_t atMs) {
  if (!alarm || picture.isNull()) return std::nullopt;
  return WatchRequest{picture, watchRegion(picture.size(), moving), record, atMs};
}

std::int64_t PersonWatch::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PersonWatch::PersonWatch(LoadFn load, double rate, LoadedFn onLoaded, ResultFn onResult)
    : gapMs_(gapOf(rate)), onResult_(std::move(onResult)) {
  worker_ = std::thread([this, load = std::move(load), onLoaded = std::move(onLoaded)]() mutable {
    run(std::move(load), std::move(onLoaded));
  });
}

PersonWatch::~PersonWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    slot_.reset();
  }
  wake_.notify_all();
  worker_.join();
}

PersonWatch::LoadFn PersonWatch::modelLoader(const QString& path, FinderKind kind, float minScore) {
  return [path, kind, minScore](QString* error) -> FindFn {
    // The finder moves into a shared_ptr because the returned std::function must be copyable.
    std::shared_ptr<ObjectFinder> finder = ObjectFinder::load(path, kind, error);
    if (!finder) return {};
    return [finder, minScore](const QImage& picture, QRect region) {
      return keptObjects(finder->find(picture, region, minScore), minScore);
    };
  };
}

void PersonWatch::offer(WatchRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || stopping_) return;
    // A picture still waiting is overwritten and counted as dropped.
    if (slot_) dropped_.fetch_add(1);
    slot_ = std::move(request);
  }
  wake_.notify_all();
}

bool PersonWatch::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot_.has_value();
}

std::int64_t PersonWatch::nextStartMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextStartMs_;
}

void PersonWatch::run(LoadFn load, LoadedFn onLoaded) {
  lowerThisThread("movarix-person", kLowerBy);
  QString error;
  FindFn find = load(&error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = !find;
    // Setting failed_ under the lock makes later offers be ignored, and a picture offered during
    // loading is discarded.
    if (failed_) slot_.reset();
  }
  if (onLoaded) onLoaded(bool(find), error);
  if (!find) return;

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || slot_.has_value(); });
    if (stopping_) return;
    // Rest until the rate allows the next inference; newer pictures replace the slot's
    // meanwhile, and the newest is taken.
    const auto due = std::chrono::steady_clock::time_point(std::chrono::milliseconds(nextStartMs_));
    // Only stopping_ ends this rest early; offers made meanwhile replace the slot, so the freshest
    // picture is taken once due passes. The first due is 0, already past.
    wake_.wait_until(lock, due, [this] { return stopping_; });
    if (stopping_) return;
    if (!slot_) continue;
    WatchRequest request = std::move(*slot_);
    slot_.reset();
    // The gap counts from the start of this inference, so an inference longer than the gap lets
    // the next one start at once.
    nextStartMs_ = steadyMs() + gapMs_;
    // The lock is released for the inference so offer and the getters never wait on the net.
    lock.unlock();
    WatchResult result{request.record, request.atMs, find(request.picture, request.region)};
    inferences_.fetch_add(1);
    if (onResult_) onResult_(result);
    lock.lock();
  }
}

}  // namespace movarix
