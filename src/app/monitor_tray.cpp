/*
 * Puts the monitor window in the desktop's notification area: the constructor builds the menu and
 * wires its items to the window, the recording callback and, once setArming() is called, an
 * Arming. update() keeps the record item's text and the picture in step with the window, and
 * heard() records alarm times. showToolTip() builds the tooltip from the state, the armed state
 * and the last alarm, and runs whenever any of them changes.
 */
#include "app/monitor_tray.h"

#include <QPainter>
#include <QPixmap>
#include <utility>

#include "recording/recording_control.h"

namespace movarix {

namespace {

const char* stateText(MonitorTray::State state) {
  // Watching breaks out of the switch and gets the text after it.
  switch (state) {
    case MonitorTray::State::Recording:
      return "正在录像";
    case MonitorTray::State::CameraLost:
      return "摄像头已断开";
    case MonitorTray::State::Watching:
      break;
  }
  return "正在监视";
}

}  // namespace

MonitorTray::MonitorTray(QWidget& window, std::function<void(bool on)> setRecording, bool show)
    : window_(window), setRecording_(std::move(setRecording)) {
  show_ = menu_.addAction(QString::fromUtf8(kShowText));
  record_ = menu_.addAction(QString::fromUtf8(RecordingControl::kStartCaption));
  armed_ = menu_.addAction(QString::fromUtf8(kArmedText));
  armed_->setCheckable(true);
  armed_->setVisible(false);
  connect(armed_, &QAction::triggered, this, [this](bool on) {
    // Does nothing while no Arming is set; the item is hidden then.
    if (arming_) arming_->setArmed(on, ArmSource::Tray);
  });
  menu_.addSeparator();
  quit_ = menu_.addAction(QString::fromUtf8(kQuitText));
  connect(show_, &QAction::triggered, this, &MonitorTray::showWindow);
  // The item asks for what its text offers, never for the opposite of a state it has not seen.
  connect(record_, &QAction::triggered, this, [this] { setRecording_(offersStart_); });
  connect(quit_, &QAction::triggered, this, [this] { window_.close(); });
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) showWindow();
  });
  icon_.setContextMenu(&menu_);
  // stateKnown_ is still false, so this first call sets the picture and tooltip even though state_
  // already equals Watching.
  update(state_, false);
  if (show && QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
}

MonitorTray::~MonitorTray() {
  // Forgets the listener so that Arming never calls back into a destroyed tray.
  if (arming_) arming_->forget(armingKey_);
  icon_.hide();
}

void MonitorTray::setArming(Arming* arming) {
  // The old Arming's listener is dropped before the pointer is replaced; passing null hides the
  // armed item and removes the armed line from the tooltip.
  if (arming_) arming_->forget(armingKey_);
  arming_ = arming;
  armed_->setVisible(arming_ != nullptr);
  if (arming_) {
    armed_->setChecked(arming_->armed());
    armingKey_ = arming_->listen([this](bool on, ArmSource) {
      armed_->setChecked(on);
      showToolTip();
    });
  }
  showToolTip();
}

void MonitorTray::showWindow() {
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

QIcon MonitorTray::pictureFor(State state, const QIcon& base) {
  QIcon result;
  for (const int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (state == State::CameraLost) painter.setOpacity(0.4);
    base.paint(&painter, pixmap.rect());
    // Restores full opacity so the mark is not dimmed with a lost camera's icon.
    painter.setOpacity(1.0);
    if (state != State::Watching) {
      // For side 16: mark 8, a 7.5 by 7.5 circle at (8, 8) with a 1-pixel white pen.
      const int mark = side / 2;
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(Qt::white, side / 16.0));
      painter.setBrush(state == State::Recording ? QColor(220, 0, 0) : QColor(128, 128, 128));
      painter.drawEllipse(QRectF(side - mark, side - mark, mark - 0.5, mark - 0.5));
    }
    painter.end();
    result.addPixmap(pixmap);
  }
  return result;
}

void MonitorTray::update(State state, bool recording) {
  // The record item follows every call, even when the state has not changed.
  offersStart_ = !recording;
  record_->setText(QString::fromUtf8(recording ? RecordingControl::kStopCaption
                                               : RecordingControl::kStartCaption));
  // A repeated state skips redrawing the picture.
  if (stateKnown_ && state == state_) return;
  stateKnown_ = true;
  state_ = state;
  icon_.setIcon(pictureFor(state, window_.windowIcon()));
  showToolTip();
}

void MonitorTray::showToolTip() {
  QString tip = QStringLiteral("Movarix: ") + QString::fromUtf8(stateText(state_));
  if (arming_) tip += arming_->armed() ? QStringLiteral("\n已布防") : QStringLiteral("\n已撤防");
  if (lastAlarm_.isValid())
    tip += QStringLiteral("\n最近报警 ") + lastAlarm_.toString(QStringLiteral("HH:mm:ss"));
  icon_.setToolTip(tip);
}

void MonitorTray::heard(const MonitorEvent& event) {
  if (event.kind == MonitorEvent::Kind::Alarm) {
    // Only the time of day is kept, so the tooltip shows no date.
    lastAlarm_ = event.when.time();
    showToolTip();
  }
}

}  // namespace movarix
