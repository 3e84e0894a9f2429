#pragma once
// The newest picture of the source as JPEG bytes, for readers on other threads (the page's
// viewers). A camera that sends JPEG gives its own bytes, unchanged; any other source gives the
// preview's picture encoded once. Every reader shares the one buffer: a viewer costs its send,
// never a decode, an encode or a copy. Any thread.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace movarix {

class PictureFeed {
 public:
  struct Picture {
    QByteArray jpeg;           // empty when no picture has come yet
    std::uint64_t number = 0;  // counts publishes from 1; 0 for none
    // When the source had the whole picture (steady clock, ns), for the page's latency stamp.
    std::int64_t cameNs = 0;
  };

  // Makes bytes the newest picture and calls every subscriber, on the calling thread. The bytes
  // are shared (QByteArray's counted copy), so the caller must not write into them afterwards.
  void publish(QByteArray jpeg, std::int64_t cameNs);
  Picture latest() const;

  // ready is called after each publish, on the publishing thread: keep it short (wake a reader,
  // do not send). Returns a key for unsubscribe(); after unsubscribe() returns, ready is not
  // running and is not called again.
  int subscribe(std::function<void()> ready);
  void unsubscribe(int key);

  // True while anyone subscribes: a source that must encode its pictures for the feed does so
  // only then.
  bool wanted() const;

 private:
  struct Subscriber {
    int key;
    std::function<void()> ready;
  };
  mutable std::mutex mutex_;
  // Held while subscribers are called, so that unsubscribe() waits for a call in progress.
  std::mutex calling_;
  Picture latest_;
  std::vector<Subscriber> subscribers_;
  int nextKey_ = 1;
};

}  // namespace movarix
