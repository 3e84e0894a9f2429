/*
 * Keeps the newest picture and the wake-up calls under mutex_. publish() copies the call list
 * under that lock and calls each one outside it, still holding calling_, so a call may read
 * latest() without deadlock, and unsubscribe() waits for any call in progress.
 */
#include "sources/picture_feed.h"

namespace movarix {

void PictureFeed::publish(QByteArray jpeg, std::int64_t cameNs) {
  std::lock_guard calling(calling_);
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard lock(mutex_);
    latest_.jpeg = std::move(jpeg);
    latest_.number += 1;
    latest_.cameNs = cameNs;
    toCall.reserve(subscribers_.size());
    for (const Subscriber& s : subscribers_) toCall.push_back(s.ready);
  }
  for (const auto& ready : toCall) ready();
}

PictureFeed::Picture PictureFeed::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

int PictureFeed::subscribe(std::function<void()> ready) {
  std::lock_guard lock(mutex_);
  const int key = nextKey_++;
  subscribers_.push_back({key, std::move(ready)});
  return key;
}

void PictureFeed::unsubscribe(int key) {
  // Taking calling_ before mutex_ keeps publish()'s lock order.
  std::lock_guard calling(calling_);
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [key](const Subscriber& s) { return s.key == key; });
}

bool PictureFeed::wanted() const {
  std::lock_guard lock(mutex_);
  return !subscribers_.empty();
}

}  // namespace movarix
