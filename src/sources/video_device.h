#pragma once
// The video-capture control: previews one video source, painting its newest frame scaled to
// the control's size at the preview rate. Whenever it has no live picture it says so over the
// picture: while the source is being connected, and when it was lost (over the last picture,
// dimmed, so that it is never taken for a live one). A lost source is started again by itself.
// The picture is composed once when something in it changes, never at each paint: the paint
// event and a capture of the control both take the composed picture, notice included.

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "picture/jpeg.h"
#include "picture/painted_surface.h"
#include "picture/picture_scale.h"
#include "runtime/services.h"
#include "sources/capture_driver.h"
#include "sources/source_health.h"

namespace movarix {

class VideoDevice : public QWidget, public PaintedSurface {
  Q_OBJECT
 public:
  static constexpr const char* kWaitingText = "正在连接摄像头…";
  static constexpr const char* kLostText = "摄像头已断开,正在重新连接…";
  // The system lists no source of the chosen number (no camera at all, or fewer than asked).
  static constexpr const char* kNoCameraText = "未找到摄像头";
  // What to do then, below the notice.
  static constexpr const char* kNoCameraHint =
      "watch a file or a stream: movarix --source FILE|URL\nor try movarix-demo";

  // cameras is not owned and must outlive the control; it may be null (no source ever).
  // clock times the source's health; null: the control's own steady clock.
  explicit VideoDevice(CaptureSystem* cameras, QWidget* parent = nullptr,
                       const Clock* clock = nullptr);
  ~VideoDevice() override;

  // The feed of the page's viewers (not owned, outliving the control; null: none). A source
  // that sends JPEG publishes its own pictures into it (CaptureDriver::setPictureFeed); for
  // any other the control encodes each picture it shows, once, while the feed is wanted().
  // Takes effect at the next attempt to connect (setSource() makes one).
  void setPictureFeed(PictureFeed* feed) { feed_ = feed; }

  // Chooses the 1-based source and makes the first attempt to connect it; later attempts
  // follow at the preview rate's ticks while the preview is on. 0 or less: no source.
  void setSource(int number);

  // Sets the refresh interval (unless rateMs is -1) and switches the preview on or off, which
  // also switches reconnection on or off. Switching on fails (false) when no source is chosen.
  // A source that announces its frames (a camera's MJPEG stream) is shown as they come, at
  // most one frame an interval, and checked at a slower pace between them: a refresh that
  // would find nothing new is not made.
  bool setPreview(bool on, int rateMs);
  bool previewOn() const { return previewOn_; }
  int previewRateMs() const { return rateMs_; }

  // On demand, nobody looks at the control (its window is minimised): frames are taken, and
  // the source's health kept, only when refresh() is called, by whoever needs a frame. Off,
  // the preview goes on as set and repaints.
  void setOnDemand(bool on);
  bool onDemand() const { return onDemand_; }
  // True while the source announces its frames and the preview is on: a new frame is shown
  // within the refresh interval of its coming (frameShown() says when).
  bool framesAnnounced() const;

  SourceState state() const { return health_.state(); }
  bool isLive() const { return health_.state() == SourceState::Live; }
  // What the source last said about its failure (empty when nothing).
  const QString& sourceError() const { return sourceError_; }
  // The words the control shows over the picture while it has no live one (the notice, and
  // the source's words below it on a line of their own); empty while live.
  QString noticeText() const;

  // The newest frame as shown without the notice: scaled to the control's size (null before
  // the first frame).
  const QImage& shownFrame() const { return shown_; }
  // The frames taken from the source and shown since the control was made: a new number is a
  // new frame, whatever its pixels (a covered lens sends the same picture again and again).
  std::uint64_t framesShown() const { return framesShown_; }

  // The control's pixels as its paint event draws them: the frame, or the notice over it.
  QImage paintedImage() const override { return painted_; }

  // Takes the source's newest frame, updates the health and reconnects when due, as a preview
  // refresh does.
  void refresh();

 signals:
  void stateChanged();
  // A new frame was composed and its repaint asked for.
  void frameShown();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::int64_t nowMs() const;
  void attempt(std::int64_t now);
  void showFrame(QImage frame);
  // The source's thread said a frame has come (any thread); the frame is taken on the
  // control's thread, paced by the refresh interval.
  void announce();
  void takeAnnounced();
  // The pacer's time has come: the waiting frame is shown, and while frames come faster than
  // the interval the pacer stays on for the next one.
  void paced();
  // The preview timer runs at the refresh interval, or at the watch period while the frames
  // are announced.
  void pace();
  // Composes what the control shows from the frame, the state and the source's words, and
  // asks for a repaint.
  void compose();
  // Hands the picture just shown to the viewers' feed when the source does not.
  void feedShownPicture();

  CaptureSystem* cameras_;
  const Clock* clock_;
  QElapsedTimer ownClock_;
  std::unique_ptr<CaptureDriver> driver_;
  int source_ = 0;
  int rateMs_ = 60;
  QTimer previewTimer_;
  QTimer pacer_;                        // a frame announced within the interval waits for it
  std::atomic<bool> announced_{false};  // a word from the source is on its way to the control
  std::int64_t shownAtMs_ = -1;         // when the latest frame was shown
  std::uint64_t framesShown_ = 0;
  bool previewOn_ = false;
  bool onDemand_ = false;
  SourceHealth health_;
  QString sourceError_;
  bool noSuchSource_ = false;    // the latest attempt found no source of that number
  bool attemptStarted_ = false;  // the current attempt did not fail at once
  bool answerSeen_ = false;      // the current attempt's source has answered
  bool silenceReason_ = false;   // sourceError_ says the source was silent, not that it failed
  QImage frame_;                 // newest frame as the driver gave it
  QImage shown_;                 // scaled to the control
  PictureRing scaled_;           // the pictures scaled for the control, written again once let go
  QImage painted_;               // what the control paints: shown_, or the notice over it
  PictureFeed* feed_ = nullptr;
  JpegEncoder feedJpeg_;  // the shown pictures for the feed, from sources that send no JPEG
};

}  // namespace movarix
