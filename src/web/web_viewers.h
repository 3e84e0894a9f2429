#pragma once
// The page's viewers: the connections that stay open after their request (the picture stream,
// the event stream, and a request for one fresh picture while it waits). The registry holds
// them between their writes, wakes the picture viewers when the feed has a new picture, and
// hands every event viewer the same text. The server's thread only, but for the feed's wake-up.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sources/picture_feed.h"

namespace movarix {

// A connection as the registry sees it.
class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  virtual ~Viewer() = default;
  // A picture viewer: the newest picture (current()), if newer than its last and it is not
  // sending.
  virtual void offerPicture() = 0;
  // An event viewer: text to send after what it has.
  virtual void offerEvent(const std::string& text) = 0;
  virtual void close() = 0;

  std::string client;
  std::string session;  // a viewer's: when it ends, the viewer is closed
};

class ViewerRegistry {
 public:
  explicit ViewerRegistry(PictureFeed& pictures) : pictures_(pictures) {}
  // io: the server's; the feed's wake-ups are posted to it.
  void start(boost::asio::io_context& io) { io_ = &io; }
  // Drops every viewer and the feed's subscription; after the server's thread has ended.
  void clear();

  void addStream(Viewer* viewer);
  // A viewer waiting for the next picture only; offered it once, then taken off.
  void addWaiter(Viewer* viewer);
  // status: what the viewer hears first; the first viewer's is what all have heard.
  void addEvents(Viewer* viewer, const std::string& status);
  void forget(Viewer* viewer);

  void broadcast(const std::string& text);
  // Closes the viewers whose session lasts() says has ended.
  void closeEnded(const std::function<bool(const std::string&)>& lasts);
  bool hasEvents() const { return !events_.empty(); }
  // What every event viewer has last heard of the status.
  std::string& lastStatus() { return lastStatus_; }

  // The newest picture, as the viewers are offered it.
  const PictureFeed::Picture& current() const { return current_; }
  // Whether current() came since the feed was last asked for pictures (someone watches the
  // stream), so that it is the camera's picture now and not one from before.
  bool fresh() const { return feedKey_ != 0 && current_.number > subscribedAfter_; }
  // The stream's viewers now (any thread).
  int streamViewers() const { return streamCount_; }

 private:
  using Viewers = std::map<Viewer*, std::shared_ptr<Viewer>>;
  static std::vector<Viewer*> list(const Viewers& set);
  void subscribe();
  void unsubscribeIfUnwatched();
  void wake();

  PictureFeed& pictures_;
  boost::asio::io_context* io_ = nullptr;
  // Held here between their writes (no operation of theirs is pending then).
  Viewers streams_;
  Viewers waiters_;
  Viewers events_;
  std::atomic<int> streamCount_{0};
  int feedKey_ = 0;
  std::uint64_t subscribedAfter_ = 0;  // the feed's picture when it was asked for pictures
  std::atomic<bool> wakePending_{false};
  PictureFeed::Picture current_;
  std::string lastStatus_;
};

}  // namespace movarix
