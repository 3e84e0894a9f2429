#pragma once
// The person watch: asks the object finder about pictures on a worker thread of its own, at a
// lowered priority and at most `rate` times a second, always about the newest picture it was
// offered. A picture offered while the finder is busy or resting waits in a single slot and
// is replaced by the next one: nothing queues up behind a slow net. Offering never blocks.
// The caller decides when to offer (only while an alarm episode is open), so that nothing runs
// while nothing moves.

#include <QImage>
#include <QRect>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "classify/found_object.h"
#include "classify/object_finder.h"

namespace movarix {

// A picture to ask about: the part `region` (empty: all of it) matters; record and atMs say
// which recorded row and moment it belongs to and come back with the answer.
struct WatchRequest {
  QImage picture;
  QRect region;
  std::int64_t record = 0;
  std::int64_t atMs = 0;
};

// The answer: the kept objects (person, cat, dog, car) scoring at least the watch's minimum,
// best first, boxes in the picture's pixels.
struct WatchResult {
  std::int64_t record = 0;
  std::int64_t atMs = 0;
  std::vector<FoundObject> found;
};

// The part of a picture the finder is asked about, given the moving area's box: when the area
// covers less than half the picture, its box grown by half its larger side on every side and
// made square where the picture allows (a small person far away then fills the net's input);
// otherwise, or when nothing is known of it, the whole picture (an empty rectangle).
QRect watchRegion(QSize picture, QRect moving);

// What a detection tick asks the watch: on an alarm tick, its picture and the region of its
// moving area; nothing on any other tick, so that nothing runs while nothing moves.
std::optional<WatchRequest> watchRequestFor(bool alarm, const QImage& picture, QRect moving,
                                            std::int64_t record, std::int64_t atMs);

class PersonWatch {
 public:
  // Finds the objects in a picture's region; runs on the worker thread.
  using FindFn = std::function<std::vector<FoundObject>(const QImage&, QRect)>;
  // Makes the finder on the worker thread; an empty FindFn with *error set when it cannot.
  using LoadFn = std::function<FindFn(QString* error)>;
  // Both are called on the worker thread.
  using LoadedFn = std::function<void(bool ok, const QString& line)>;
  using ResultFn = std::function<void(const WatchResult&)>;

  // Starts the worker, which first calls load, then onLoaded with its outcome (the line says
  // what was loaded or why nothing was). rate: answers a second at most (at least 0.01).
  PersonWatch(LoadFn load, double rate, LoadedFn onLoaded, ResultFn onResult);
  // Stops the worker: an inference under way is finished, a waiting picture dropped.
  ~PersonWatch();
  PersonWatch(const PersonWatch&) = delete;
  PersonWatch& operator=(const PersonWatch&) = delete;

  // The loader of a model file: the finder of `kind` at path, answering with kept objects of
  // at least minScore.
  static LoadFn modelLoader(const QString& path, FinderKind kind, float minScore);

  // Puts the picture in the slot, replacing what waits there. Ignored once loading failed.
  void offer(WatchRequest request);

  // How many pictures the finder was asked about so far.
  std::uint64_t inferences() const { return inferences_.load(); }
  // Whether a picture waits in the slot.
  bool waiting() const;
  // Offers replaced in the slot before the worker took them.
  std::uint64_t dropped() const { return dropped_.load(); }
  // The steady-clock time (ms) before which the worker starts no inference; 0 before the first.
  std::int64_t nextStartMs() const;

  // The steady clock the rate is kept by, in milliseconds.
  static std::int64_t steadyMs();

 private:
  void run(LoadFn load, LoadedFn onLoaded);

  const std::int64_t gapMs_;
  ResultFn onResult_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<WatchRequest> slot_;
  bool stopping_ = false;
  bool failed_ = false;
  std::int64_t nextStartMs_ = 0;
  std::atomic<std::uint64_t> inferences_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread worker_;
};

}  // namespace movarix
