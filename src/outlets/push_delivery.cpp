/*
 * Queues push messages per channel and runs one sending thread per channel. DeliveryQueue keeps
 * messages in order with at most one under way, and holds the retry state (first attempt, next due
 * time, backoff) for the front message only. ChannelWorker drives it on its own thread under
 * mutex_: take, then the channel's send without the lock, then finished. PushHub fans each message
 * and test out to every worker and stops them one after another within one shared time budget.
 */
#include "outlets/push_delivery.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>

namespace movarix {

// When full, the oldest waiting message goes, not the new one; for example, with capacity 3 and [A
// under way, B, C], pushing D drops B, leaving [A, C, D], and returns 1. With capacity 1 and a
// message under way, nothing can go, so the queue holds two.
int DeliveryQueue::push(PushMessage message) {
  int dropped = 0;
  while (queue_.size() >= policy_.capacity && !queue_.empty()) {
    // The message being tried stays: its attempt is under way. The oldest waiting one goes.
    const auto oldest = trying_ ? std::next(queue_.begin()) : queue_.begin();
    if (oldest == queue_.end()) break;
    // The retry state belongs to the front message, so it is reset when that message is the one
    // dropped.
    if (oldest == queue_.begin()) {
      firstAttemptMs_ = -1;
      nextMs_ = 0;
      backoffMs_ = 0;
    }
    queue_.erase(oldest);
    ++dropped;
  }
  dropped_ += dropped;
  queue_.push_back(std::move(message));
  return dropped;
}

// The message stays at the front until finished, and a copy is returned. waitMs is -1 when nothing
// can be taken, the milliseconds until due while backing off, and 0 when taken. The first take of
// a message starts its give-up clock.
std::optional<PushMessage> DeliveryQueue::take(std::int64_t nowMs, std::int64_t* waitMs) {
  if (waitMs) *waitMs = -1;
  if (trying_ || queue_.empty()) return std::nullopt;
  if (nowMs < nextMs_) {
    if (waitMs) *waitMs = nextMs_ - nowMs;
    return std::nullopt;
  }
  if (firstAttemptMs_ < 0) firstAttemptMs_ = nowMs;
  trying_ = true;
  if (waitMs) *waitMs = 0;
  return queue_.front();
}

// Delivered and Refused remove the front and reset its retry state; Retry keeps it with a later
// due time. Each distinct refusal reason is reported once for the queue's lifetime, and later
// refusals are only counted.
QString DeliveryQueue::finished(const SendResult& result, std::int64_t nowMs) {
  if (!trying_ || queue_.empty()) return {};
  trying_ = false;
  QString told;
  bool done = true;
  switch (result.outcome) {
    case SendResult::Outcome::Delivered:
      break;
    case SendResult::Outcome::Refused:
      ++givenUp_;
      if (!refusalsTold_.contains(result.reason)) {
        refusalsTold_ << result.reason;
        told = result.reason;
      }
      break;
    case SendResult::Outcome::Retry: {
      // With, say, firstBackoffMs 1000 and maxBackoffMs 60000, the waits go 1000, 2000, 4000 and
      // so on up to 60000. A Retry-After of 120000 is cut to 60000. The backoff still doubles even
      // when Retry-After is used.
      backoffMs_ =
          backoffMs_ == 0 ? policy_.firstBackoffMs : std::min(backoffMs_ * 2, policy_.maxBackoffMs);
      // The server's own wait wins over ours, within the longest wait we keep.
      std::int64_t wait = backoffMs_;
      if (result.retryAfterMs >= 0) wait = std::min(result.retryAfterMs, policy_.maxBackoffMs);
      // Gives up when the next try would fall later than giveUpMs after the first attempt. A
      // given-up message is reported every time, then removed like a delivered one.
      if (nowMs + wait - firstAttemptMs_ > policy_.giveUpMs) {
        ++givenUp_;
        told = QStringLiteral("a message was given up after an hour of tries (last: %1)")
                   .arg(result.reason);
        break;
      }
      nextMs_ = nowMs + wait;
      done = false;
      break;
    }
  }
  if (done) {
    queue_.pop_front();
    firstAttemptMs_ = -1;
    nextMs_ = 0;
    backoffMs_ = 0;
  }
  return told;
}

// Returns shared pointers, so run can encode them after releasing the lock while the queue may
// drop those messages.
std::vector<std::shared_ptr<const PushPicture>> DeliveryQueue::unencoded() const {
  std::vector<std::shared_ptr<const PushPicture>> pictures;
  for (const PushMessage& m : queue_) {
    if (m.picture && !m.picture->encoded()) pictures.push_back(m.picture);
  }
  return pictures;
}

// The count includes a message that was under way.
std::size_t DeliveryQueue::clear() {
  const std::size_t n = queue_.size();
  queue_.clear();
  trying_ = false;
  firstAttemptMs_ = -1;
  nextMs_ = 0;
  backoffMs_ = 0;
  return n;
}

namespace {

// A monotonic clock, so a change of the wall clock does not move the due times.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ChannelWorker::ChannelWorker(std::unique_ptr<PushChannel> channel, DeliveryPolicy policy,
                             std::function<void(const QString&)> report)
    : channel_(std::move(channel)),
      name_(channel_->name()),
      report_(std::move(report)),
      queue_(policy),
      limits_(policy.limits) {
  status_.channel = name_;
  thread_.reset(QThread::create([this] { run(); }));
  thread_->setObjectName(QStringLiteral("push ") + name_);
  thread_->start();
}

ChannelWorker::~ChannelWorker() { stop(0); }

// Ignored once stop has begun. report_ is called after the lock is released.
void ChannelWorker::post(PushMessage message) {
  int dropped = 0;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    dropped = queue_.push(std::move(message));
    status_.dropped = queue_.dropped();
  }
  wake_.notify_all();
  if (dropped > 0 && report_) {
    report_(QStringLiteral("%1: the queue is full; %2 older message(s) dropped (%3 in all)")
                .arg(name_)
                .arg(dropped)
                .arg(status_.dropped));
  }
}

void ChannelWorker::test(PushMessage message, TestReply reply) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    message.once = true;
    tests_.emplace_back(std::move(message), std::move(reply));
  }
  wake_.notify_all();
}

ChannelStatus ChannelWorker::status() const {
  const std::lock_guard lock(mutex_);
  ChannelStatus s = status_;
  s.queued = queue_.size();
  return s;
}

// Each turn takes, in priority order: encoding queued pictures, then tests, then a due queued
// message; otherwise it exits or sleeps. Every branch that releases the lock ends with continue,
// so the state is checked again.
void ChannelWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Pictures are encoded as soon as they are queued, so that waiting messages hold JPEGs.
    if (const auto pictures = queue_.unencoded(); !pictures.empty()) {
      lock.unlock();
      for (const auto& p : pictures) p->jpeg();
      lock.lock();
      continue;
    }
    if (!tests_.empty()) {
      auto [message, reply] = std::move(tests_.front());
      tests_.pop_front();
      lock.unlock();
      // A test's result goes only to its reply: it changes no counters and no backoff.
      const SendResult result = channel_->send(message, limits_, cancel_);
      if (reply) reply(name_, result);
      lock.lock();
      continue;
    }
    std::int64_t waitMs = -1;
    std::optional<PushMessage> message = queue_.take(steadyMs(), &waitMs);
    if (message) {
      ++status_.attempts;
      lock.unlock();
      const SendResult result = channel_->send(*message, limits_, cancel_);
      lock.lock();
      const QString told = queue_.finished(result, steadyMs());
      status_.givenUp = queue_.givenUp();
      if (result.outcome == SendResult::Outcome::Delivered) {
        ++status_.delivered;
        status_.lastDelivered = QDateTime::currentDateTime();
      } else {
        status_.lastFailure = QDateTime::currentDateTime();
        status_.lastFailureReason = result.reason;
      }
      // Wakes stop(), which may be waiting for the queue to empty.
      wake_.notify_all();
      if (!told.isEmpty() && report_) {
        lock.unlock();
        report_(name_ + QStringLiteral(": ") + told);
        lock.lock();
      }
      continue;
    }
    // Stopping ends the loop at once unless draining, and a drain ends only on an empty queue. A
    // message waiting for its retry is not sent early; stop's wait times out instead.
    if (stopping_ && (!draining_ || queue_.size() == 0)) break;
    if (waitMs < 0) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
  }
}

// Marks stopping, waits up to waitMs for the queue to empty, then sets cancel_ so an ongoing send
// returns early as Retry. It joins the thread and returns the unsent count. A second call finds
// thread_ reset and returns 0.
std::size_t ChannelWorker::stop(std::int64_t waitMs) {
  std::unique_lock lock(mutex_);
  if (!thread_) return 0;
  if (!stopping_) {
    stopping_ = true;
    draining_ = waitMs > 0;
    wake_.notify_all();
    // Messages that wait for a retry are not sent early: quitting waits only for those that
    // are due, and tells how many were left.
    if (waitMs > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(waitMs),
                     [this] { return queue_.size() == 0; });
    }
    draining_ = false;
    cancel_ = true;
    wake_.notify_all();
  }
  lock.unlock();
  thread_->wait();
  thread_.reset();
  lock.lock();
  return queue_.clear();
}

PushHub::PushHub(std::function<void(const QString&)> report) : report_(std::move(report)) {}

PushHub::~PushHub() { stop(0); }

void PushHub::add(std::unique_ptr<PushChannel> channel, DeliveryPolicy policy) {
  workers_.push_back(std::make_unique<ChannelWorker>(std::move(channel), policy, report_));
}

QStringList PushHub::channels() const {
  QStringList names;
  for (const auto& w : workers_) names << w->name();
  return names;
}

void PushHub::post(const PushMessage& message) {
  for (const auto& w : workers_) w->post(message);
}

int PushHub::test(const PushMessage& message, TestReply reply) {
  for (const auto& w : workers_) w->test(message, reply);
  return int(workers_.size());
}

std::vector<ChannelStatus> PushHub::statuses() const {
  std::vector<ChannelStatus> all;
  for (const auto& w : workers_) all.push_back(w->status());
  return all;
}

// One budget shared by all workers in turn; for example, with waitMs 5000 and a first worker
// taking 3000, the second gets 2000 and any later one gets 0.
std::size_t PushHub::stop(std::int64_t waitMs) {
  QElapsedTimer timer;
  timer.start();
  std::size_t unsent = 0;
  QStringList lines;
  for (const auto& w : workers_) {
    const std::size_t n = w->stop(std::max<std::int64_t>(0, waitMs - timer.elapsed()));
    if (n > 0) lines << QStringLiteral("%1 on %2").arg(n).arg(w->name());
    unsent += n;
  }
  workers_.clear();
  if (unsent > 0 && report_) {
    report_(QStringLiteral("%1 message(s) to the phone not sent at quitting (%2)")
                .arg(unsent)
                .arg(lines.join(QStringLiteral(", "))));
  }
  return unsent;
}

}  // namespace movarix
