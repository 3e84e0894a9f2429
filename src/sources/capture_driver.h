#pragma once
// Where pictures come from: one video source (a camera, a network stream, a video file) behind
// a small interface, and the list of sources the program can show, so that tests can put a
// scripted camera in their place. User-interface thread only.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace movarix {

class PictureFeed;

// One video source: a camera, a network stream or a video file. The video control starts it,
// takes its newest frame at the preview rate and asks whether it has failed; the control's
// health model (source_health.h) decides from that when it is live, lost or to be started
// again. Used on the user-interface thread only.
class CaptureDriver {
 public:
  virtual ~CaptureDriver() = default;
  // Starts connecting. Returns false when the attempt failed at once (no such camera, an
  // address that cannot be opened); otherwise frames may follow, now or later.
  virtual bool start() = 0;
  // Stops the source and releases what start() took; start() may follow again.
  virtual void stop() = 0;
  // The newest frame delivered since the last call, or a null image when none has come. A
  // driver that can scale delivers it at `size` (the preview's size); others at their own.
  virtual QImage takeFrame(QSize size) = 0;
  // Takes in what the source has reported since the last call (a looping file starts again at
  // its end, an error is noted); the video control calls it before asking failed().
  virtual void poll() {}
  // True once the source has reported an error since start(), a live stream included that
  // ended; errorText() then says what, in the source's own words. As of the latest poll().
  virtual bool failed() const = 0;
  virtual QString errorText() const { return {}; }
  // True once the source has answered since start() (a network camera's server accepted the
  // request and began its stream): an earlier attempt's reason for failing no longer holds.
  virtual bool answered() const { return false; }
  // Sources on the network are retried with a growing delay; local cameras at a steady pace.
  virtual bool onNetwork() const { return false; }

  // A driver whose pictures come in on a thread of its own can say when there is something to
  // take, so that the control wakes for a frame instead of looking for one at every refresh.
  // `ready` is kept for the driver's life and called, from that thread, when a frame has come or
  // the source has failed; calls may come more often than frames. Call before start().
  virtual void setAnnouncer(std::function<void()> ready) { (void)ready; }
  // True while the driver calls its announcer for every frame and failure (as of the latest
  // takeFrame() or poll()); otherwise the control looks for frames at its refresh rate.
  virtual bool announcing() const { return false; }

  // The feed of the page's viewers (sources/picture_feed.h; not owned, outliving the driver;
  // null: none). A driver whose source sends JPEG pictures (a camera's MJPEG stream) publishes
  // the source's own bytes into it, on its reading thread, while the feed is wanted(); any
  // other leaves the feed to the video control, which encodes the pictures it shows. Call
  // before start().
  virtual void setPictureFeed(PictureFeed* feed) { (void)feed; }
  // True while the driver publishes its source's own pictures into the feed (as of the latest
  // takeFrame() or poll()): the video control then encodes none.
  virtual bool feedsOwnPictures() const { return false; }
};

// The video sources the program can show, numbered from 1 (for cameras: in the order the
// system lists them).
class CaptureSystem {
 public:
  virtual ~CaptureSystem() = default;
  // Returns nullptr when there is no such source now (a camera not plugged in).
  virtual std::unique_ptr<CaptureDriver> createDriver(int number) = 0;
  // The sources listed now, in the order of their numbers: a camera's description, a network
  // source's address without its password.
  virtual QStringList sourceNames() const = 0;
};

}  // namespace movarix
