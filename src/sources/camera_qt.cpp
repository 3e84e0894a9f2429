#include "sources/camera_qt.h"

namespace movarix {

class QtCaptureDriver : public CaptureDriver {
 public:
  explicit QtCaptureDriver(QtCaptureSystem::Camera* camera) : camera_(camera) {}

  bool start() override {
    QCamera* cam = camera_->camera.get();
    if (cam->error() != QCamera::NoError) return false;
    if (!cam->isActive()) cam->start();
    taken_ = camera_->frameCount;
    return cam->isActive() && cam->error() == QCamera::NoError;
  }

  // The camera stays open when its driver goes: the capture system owns it, and a camera that
  // takes longer to start than the 500 ms between reconnection attempts would never start if
  // every attempt stopped and restarted it. It is stopped with the capture system.
  void stop() override {}

  QImage takeFrame(QSize) override {
    // Convert only when asked (at the preview rate), not for every frame the camera sends.
    if (camera_->frameCount == taken_ || !camera_->lastFrame.isValid()) return {};
    taken_ = camera_->frameCount;
    return camera_->lastFrame.toImage();
  }

  bool failed() const override {
    const QCamera* cam = camera_->camera.get();
    return cam->error() != QCamera::NoError || !cam->isActive();
  }

  QString errorText() const override { return camera_->camera->errorString(); }

 private:
  QtCaptureSystem::Camera* camera_;
  quint64 taken_ = 0;
};

QtCaptureSystem::QtCaptureSystem() {
  inputs_ = QMediaDevices::videoInputs();
  connect(&devices_, &QMediaDevices::videoInputsChanged, this,
          [this] { inputs_ = QMediaDevices::videoInputs(); });
}

QtCaptureSystem::~QtCaptureSystem() {
  for (auto& [id, camera] : cameras_) camera->camera->stop();
}

QtCaptureSystem::Camera* QtCaptureSystem::cameraFor(const QByteArray& id,
                                                    const QCameraDevice& device) {
  auto it = cameras_.find(id);
  if (it != cameras_.end()) {
    if (it->second->camera->error() == QCamera::NoError) return it->second.get();
    cameras_.erase(it);
  }
  auto camera = std::make_unique<Camera>();
  camera->camera = std::make_unique<QCamera>(device);
  camera->session.setCamera(camera->camera.get());
  camera->session.setVideoSink(&camera->sink);
  Camera* raw = camera.get();
  // The multimedia backend emits frames from its own streaming thread; with this object (on
  // the user-interface thread) as the context the connection is queued, so the frame and its
  // count are only ever touched on the user-interface thread.
  connect(&raw->sink, &QVideoSink::videoFrameChanged, this, [raw](const QVideoFrame& frame) {
    raw->lastFrame = frame;
    ++raw->frameCount;
  });
  cameras_.emplace(id, std::move(camera));
  return raw;
}

QStringList QtCaptureSystem::sourceNames() const {
  QStringList names;
  for (const QCameraDevice& device : inputs_) names << device.description();
  return names;
}

std::unique_ptr<CaptureDriver> QtCaptureSystem::createDriver(int number) {
  if (number < 1 || number > inputs_.size()) return nullptr;
  const QCameraDevice& device = inputs_.at(number - 1);
  return std::make_unique<QtCaptureDriver>(cameraFor(device.id(), device));
}

}  // namespace movarix
