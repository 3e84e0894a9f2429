#pragma once
// The system's cameras through Qt Multimedia, in the order the system lists them. A camera
// counts as connected only while it is active without error: with no camera present, the
// multimedia backend may still deliver a test pattern, which is never taken for a camera.

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <map>
#include <memory>

#include "sources/capture_driver.h"

namespace movarix {

class QtCaptureSystem : public QObject, public CaptureSystem {
  Q_OBJECT
 public:
  QtCaptureSystem();
  ~QtCaptureSystem() override;

  std::unique_ptr<CaptureDriver> createDriver(int number) override;
  QStringList sourceNames() const override;

 private:
  friend class QtCaptureDriver;
  struct Camera {
    std::unique_ptr<QCamera> camera;
    QMediaCaptureSession session;
    QVideoSink sink;
    QVideoFrame lastFrame;
    quint64 frameCount = 0;  // frames delivered so far
  };
  Camera* cameraFor(const QByteArray& id, const QCameraDevice& device);

  QMediaDevices devices_;
  QList<QCameraDevice> inputs_;
  // Cameras stay open across reconnections, so that a reconnection does not restart a camera
  // that is still starting; one that reported an error is opened anew.
  std::map<QByteArray, std::unique_ptr<Camera>> cameras_;
};

}  // namespace movarix
