// A yardstick for what showing a camera picture costs on its own: a window whose 336 x 264
// child shows a new picture ten times a second, painted as the camera control paints (one
// opaque image, drawn unscaled), with no camera, no decoding and no detection behind it.
// bench/cpu_vs_peer.sh runs it beside the program and the peer.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <array>

namespace {

class Picture : public QWidget {
 public:
  explicit Picture(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
      pictures_[i] = QImage(336, 264, QImage::Format_RGB32);
      pictures_[i].fill(i == 0 ? QColor(80, 96, 112) : QColor(112, 96, 80));
    }
  }
  void next() {
    shown_ = (shown_ + 1) % pictures_.size();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, pictures_[shown_]); }

 private:
  std::array<QImage, 2> pictures_;
  std::size_t shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(600, 440);
  auto* picture = new Picture(&window);
  picture->setGeometry(16, 16, 336, 264);
  window.show();
  QTimer frames;
  QObject::connect(&frames, &QTimer::timeout, picture, &Picture::next);
  frames.start(100);
  return QApplication::exec();
}
