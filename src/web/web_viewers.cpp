/*
 * Keeps the page's long-lived viewers alive through shared pointers in three maps between their
 * writes, and holds one feed subscription while any stream viewer or waiter exists. The feed's
 * callback posts a single wake() to the server's io_context. wake() refreshes current_, offers it
 * to every stream viewer, hands each waiter one picture and drops it, then unsubscribes if nobody
 * is left.
 */
#include "web/web_viewers.h"

#include <boost/asio/post.hpp>

namespace movarix {

std::vector<Viewer*> ViewerRegistry::list(const Viewers& set) {
  std::vector<Viewer*> viewers;
  // Iterates a copy of the keys because an offer may forget the viewer and erase it mid-loop;
  // callers recheck membership before each offer.
  viewers.reserve(set.size());
  for (const auto& entry : set) viewers.push_back(entry.first);
  return viewers;
}

void ViewerRegistry::subscribe() {
  if (feedKey_ != 0) return;
  // Pictures numbered at or below this predate the subscription, which is what fresh() tests.
  subscribedAfter_ = pictures_.latest().number;
  // One subscription for every viewer; the feed's thread only posts a wake-up here, at most one
  // waiting at a time.
  feedKey_ = pictures_.subscribe([this] {
    // exchange lets only the first callback since the last wake() post one; the rest find the flag
    // already set.
    if (!wakePending_.exchange(true)) boost::asio::post(*io_, [this] { wake(); });
  });
}

void ViewerRegistry::unsubscribeIfUnwatched() {
  // Nobody watching: a source that encodes its pictures for the page may stop.
  if (streams_.empty() && waiters_.empty() && feedKey_ != 0) {
    pictures_.unsubscribe(feedKey_);
    feedKey_ = 0;
    current_ = {};
  }
}

void ViewerRegistry::addStream(Viewer* viewer) {
  streams_.emplace(viewer, viewer->shared_from_this());
  streamCount_ = int(streams_.size());
  subscribe();
  current_ = pictures_.latest();
}

void ViewerRegistry::addWaiter(Viewer* viewer) {
  waiters_.emplace(viewer, viewer->shared_from_this());
  subscribe();
}

void ViewerRegistry::addEvents(Viewer* viewer, const std::string& status) {
  if (events_.empty()) lastStatus_ = status;
  events_.emplace(viewer, viewer->shared_from_this());
}

void ViewerRegistry::forget(Viewer* viewer) {
  events_.erase(viewer);
  // The plus evaluates both erases, so a viewer listed in both maps leaves both.
  const bool watched = streams_.erase(viewer) + waiters_.erase(viewer) > 0;
  if (!watched) return;
  streamCount_ = int(streams_.size());
  unsubscribeIfUnwatched();
}

void ViewerRegistry::broadcast(const std::string& text) {
  for (Viewer* viewer : list(events_))
    if (events_.count(viewer)) viewer->offerEvent(text);
}

void ViewerRegistry::closeEnded(const std::function<bool(const std::string&)>& lasts) {
  std::vector<Viewer*> ended;
  for (const Viewers* set : {&streams_, &events_})
    for (const auto& [viewer, held] : *set)
      if (!lasts(viewer->session)) ended.push_back(viewer);
  for (Viewer* viewer : ended)
    if (streams_.count(viewer) || events_.count(viewer)) viewer->close();
}

void ViewerRegistry::wake() {
  // Cleared before offering, so a picture arriving meanwhile posts another wake.
  wakePending_ = false;
  if (feedKey_ == 0) return;
  current_ = pictures_.latest();
  for (Viewer* viewer : list(streams_))
    if (streams_.count(viewer)) viewer->offerPicture();
  Viewers waiters;
  // Swapped out first: a waiter re-added during its offer waits for the following picture.
  waiters.swap(waiters_);
  for (const auto& [viewer, held] : waiters) viewer->offerPicture();
  unsubscribeIfUnwatched();
}

void ViewerRegistry::clear() {
  if (feedKey_ != 0) {
    pictures_.unsubscribe(feedKey_);
    feedKey_ = 0;
  }
  // Swapped out first, since a viewer's end takes it off these lists.
  Viewers streams, waiters, events;
  streams.swap(streams_);
  waiters.swap(waiters_);
  events.swap(events_);
  streamCount_ = 0;
  current_ = {};
}

}  // namespace movarix
