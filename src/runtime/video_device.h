#pragma once
// The video-capture control: previews one capture driver, painting the driver's latest frame
// scaled to the control's size at the preview rate. Grabbing the widget gives that picture.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "runtime/services.h"

namespace movarix {

class VideoDevice : public QWidget {
  Q_OBJECT
 public:
  // cameras is not owned and must outlive the control; it may be null (no driver ever).
  explicit VideoDevice(CaptureSystem* cameras, QWidget* parent = nullptr);
  ~VideoDevice() override;

  // The 1-based number of the capture driver. Writing it disconnects the current driver and
  // connects the given one; a failed connection leaves no driver connected and reports nothing.
  int source() const { return source_; }
  void setSource(int number);
  bool isConnected() const { return driver_ != nullptr; }

  // Sets the refresh interval (unless rateMs is -1) and switches the preview on or off.
  // Switching on fails (false) while no driver is connected.
  bool setPreview(bool on, int rateMs);
  bool previewOn() const { return previewTimer_.isActive(); }
  int previewRateMs() const { return rateMs_; }

  // The frame as shown: the latest driver frame scaled to the control's size (null before the
  // first frame).
  const QImage& shownFrame() const { return shown_; }

  // Fetches the driver's latest frame now, as a preview refresh does.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CaptureSystem* cameras_;
  std::unique_ptr<CaptureDriver> driver_;
  int source_ = 0;
  int rateMs_ = 60;
  QTimer previewTimer_;
  qint64 frameKey_ = 0;
  QImage frame_;  // latest driver frame
  QImage shown_;  // scaled to the control
};

}  // namespace movarix
