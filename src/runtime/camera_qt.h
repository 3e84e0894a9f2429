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

#include "runtime/services.h"

namespace movarix {

class QtCaptureSystem : public QObject, public CaptureSystem {
  Q_OBJECT
 public:
  QtCaptureSystem();
  ~QtCaptureSystem() override;

  std::unique_ptr<CaptureDriver> createDriver(int number) override;

 private:
  friend class QtCaptureDriver;
  struct Camera {
    std::unique_ptr<QCamera> camera;
    QMediaCaptureSession session;
    QVideoSink sink;
    QVideoFrame lastFrame;
    QImage lastImage;
    qint64 lastImageTime = -1;
  };
  Camera* cameraFor(const QByteArray& id, const QCameraDevice& device);

  QMediaDevices devices_;
  QList<QCameraDevice> inputs_;
  // Cameras stay open across reconnections: a reconnection every 500 ms must not restart a
  // camera that takes longer than that to start.
  std::map<QByteArray, std::unique_ptr<Camera>> cameras_;
};

}  // namespace movarix
