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
#include <memory>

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

  // Chooses the 1-based source and makes the first attempt to connect it; later attempts
  // follow at the preview rate's ticks while the preview is on. 0 or less: no source.
  void setSource(int number);

  // Sets the refresh interval (unless rateMs is -1) and switches the preview on or off, which
  // also switches reconnection on or off. Switching on fails (false) when no source is chosen.
  bool setPreview(bool on, int rateMs);
  bool previewOn() const { return previewTimer_.isActive(); }
  int previewRateMs() const { return rateMs_; }

  SourceState state() const { return health_.state(); }
  bool isLive() const { return health_.state() == SourceState::Live; }
  // What the source last said about its failure (empty when nothing).
  const QString& sourceError() const { return sourceError_; }

  // The newest frame as shown without the notice: scaled to the control's size (null before
  // the first frame).
  const QImage& shownFrame() const { return shown_; }

  // The control's pixels as its paint event draws them: the frame, or the notice over it.
  QImage paintedImage() const override { return painted_; }

  // Takes the source's newest frame, updates the health and reconnects when due, as a preview
  // refresh does.
  void refresh();

 signals:
  void stateChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::int64_t nowMs() const;
  void attempt(std::int64_t now);
  void showFrame(QImage frame);
  // Composes what the control shows from the frame, the state and the source's words, and
  // asks for a repaint.
  void compose();

  CaptureSystem* cameras_;
  const Clock* clock_;
  QElapsedTimer ownClock_;
  std::unique_ptr<CaptureDriver> driver_;
  int source_ = 0;
  int rateMs_ = 60;
  QTimer previewTimer_;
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
};

}  // namespace movarix
