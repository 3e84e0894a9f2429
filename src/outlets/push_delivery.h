#pragma once
// Delivery of the messages to the phone: a queue a channel, a worker thread a channel, retries.
// The deciding (which message is due, when to try again, what to drop and what to tell) is
// DeliveryQueue's, plain logic on a clock the caller gives, tested without a network or a
// thread; ChannelWorker runs it on its own named thread against a channel's send(), so that a
// channel that hangs, refuses or is slow costs the others and the window nothing. PushHub holds
// every channel's worker.

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outlets/push_channel.h"

namespace movarix {

struct DeliveryPolicy {
  // At most this many messages wait a channel; a new one pushes the oldest out (a phone wants
  // the newest alarm, not one an hour old).
  std::size_t capacity = 64;
  // The wait after the first failed attempt, doubled after each further one up to maxBackoffMs.
  std::int64_t firstBackoffMs = 2'000;
  std::int64_t maxBackoffMs = 600'000;
  // A message not delivered this long after its first attempt is given up.
  std::int64_t giveUpMs = 3'600'000;
  AttemptLimits limits;
};

// What a channel's status shows: the page's 通知 row, the tray, the tests. Times are local;
// invalid: never.
struct ChannelStatus {
  QString channel;
  QDateTime lastDelivered;
  QDateTime lastFailure;
  QString lastFailureReason;  // never a secret
  std::size_t queued = 0;     // waiting, the one being tried included
  std::int64_t delivered = 0;
  std::int64_t attempts = 0;
  std::int64_t dropped = 0;  // pushed out of a full queue
  std::int64_t givenUp = 0;  // refused for good, or past giveUpMs
};

// The deciding of one channel's delivery. Messages go out in order; the first waits while it is
// retried. Not thread-safe: ChannelWorker holds it under its lock. Times in milliseconds of any
// steady clock the caller keeps.
class DeliveryQueue {
 public:
  explicit DeliveryQueue(DeliveryPolicy policy = {}) : policy_(policy) {}

  // Queues a message; returns how many older ones were dropped to make room (0 or 1).
  int push(PushMessage message);
  // The message to try now, or nothing: none is waiting, one is being tried, or the first waits
  // for its retry. *waitMs (when given) gets how long until one is due (-1: none waiting).
  std::optional<PushMessage> take(std::int64_t nowMs, std::int64_t* waitMs = nullptr);
  // The outcome of the attempt at the message take() gave. Returns the line to tell, if any:
  // the first refusal of its kind, a message given up after an hour of retries.
  QString finished(const SendResult& result, std::int64_t nowMs);

  std::size_t size() const { return queue_.size(); }
  bool trying() const { return trying_; }
  std::int64_t dropped() const { return dropped_; }
  std::int64_t givenUp() const { return givenUp_; }
  // The wait before the next attempt at the first message (0: none scheduled).
  std::int64_t backoffMs() const { return backoffMs_; }
  // The pictures of waiting messages not yet encoded.
  std::vector<std::shared_ptr<const PushPicture>> unencoded() const;
  // Drops every message; returns how many there were.
  std::size_t clear();

 private:
  DeliveryPolicy policy_;
  std::deque<PushMessage> queue_;
  bool trying_ = false;
  std::int64_t firstAttemptMs_ = -1;  // of the first message; -1: not yet tried
  std::int64_t nextMs_ = 0;           // the first message is not tried before this
  std::int64_t backoffMs_ = 0;
  std::int64_t dropped_ = 0;
  std::int64_t givenUp_ = 0;
  QStringList refusalsTold_;
};

// The outcome of a test message on one channel, handed to the caller's callback on the
// channel's worker thread.
using TestReply = std::function<void(const QString& channel, const SendResult& result)>;

// One channel's worker: a thread named "push <channel>" (Qt names the system's thread after
// the QThread's object name) running its DeliveryQueue.
class ChannelWorker {
 public:
  // report gets the lines to tell (standard error in the program), on the worker thread.
  ChannelWorker(std::unique_ptr<PushChannel> channel, DeliveryPolicy policy,
                std::function<void(const QString&)> report);
  ~ChannelWorker();  // stop(0)
  ChannelWorker(const ChannelWorker&) = delete;
  ChannelWorker& operator=(const ChannelWorker&) = delete;

  // Queues a message; returns at once. Any thread.
  void post(PushMessage message);
  // A test message: tried once, its outcome handed to reply on this worker's thread.
  void test(PushMessage message, TestReply reply);
  ChannelStatus status() const;
  // Waits at most waitMs for the queue to empty, then cancels the attempt under way and ends the
  // thread; returns how many messages were not sent.
  std::size_t stop(std::int64_t waitMs);
  const QString& name() const { return name_; }

 private:
  void run();

  std::unique_ptr<PushChannel> channel_;
  QString name_;
  std::function<void(const QString&)> report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  DeliveryQueue queue_;
  std::deque<std::pair<PushMessage, TestReply>> tests_;
  ChannelStatus status_;
  bool stopping_ = false;
  bool draining_ = false;
  std::atomic<bool> cancel_{false};
  AttemptLimits limits_;
  std::unique_ptr<QThread> thread_;
};

// Every channel's worker. The channels are added before the first post; user-interface thread
// for add/stop, any thread for post, test and statuses.
class PushHub {
 public:
  // How long quitting waits for queued messages.
  static constexpr std::int64_t kQuitWaitMs = 2'000;

  explicit PushHub(std::function<void(const QString&)> report = {});
  ~PushHub();  // stop(0)

  void add(std::unique_ptr<PushChannel> channel, DeliveryPolicy policy = {});
  bool empty() const { return workers_.empty(); }
  QStringList channels() const;
  // Hands the message to every channel.
  void post(const PushMessage& message);
  // A test message to every channel; reply is called once a channel (on its worker thread), and
  // the number of channels is returned.
  int test(const PushMessage& message, TestReply reply);
  std::vector<ChannelStatus> statuses() const;
  // Waits at most waitMs in all, then ends the workers; returns the messages not sent, and says
  // so through report when there are any.
  std::size_t stop(std::int64_t waitMs = kQuitWaitMs);

 private:
  std::function<void(const QString&)> report_;
  std::vector<std::unique_ptr<ChannelWorker>> workers_;
};

}  // namespace movarix
