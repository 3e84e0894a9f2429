#include "runtime/form_widgets.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "runtime/text_number.h"
#include "runtime/window_frame.h"

namespace movarix {

// ---- FormTimer

FormTimer::FormTimer(QObject* parent, int period) : QObject(parent) {
  connect(&timer_, &QTimer::timeout, this, &FormTimer::tick);
  setPeriod(period);
}

void FormTimer::setPeriod(int ms) {
  if (ms <= 0) {
    timer_.stop();
    period_ = 0;
    return;
  }
  if (ms == period_ && timer_.isActive()) return;
  period_ = ms;
  // A tick never comes before its period has passed: Qt's coarse timers (its default from 20 ms
  // up) may fire up to 5% early, which would show a recording's first second as 0 and end the
  // start-up delay before its 1,400 ms. A loaded machine may still make any tick late.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.start(ms);
}

// ---- FormSlider

FormSlider::FormSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  connect(this, &QAbstractSlider::valueChanged, this, [this] {
    if (!programWrite_) emit positionChanged();
  });
}

void FormSlider::setPosition(int position) {
  programWrite_ = true;
  setValue(position);
  programWrite_ = false;
}

void FormSlider::setFormRange(int minimum, int maximum) {
  programWrite_ = true;
  setRange(minimum, maximum);
  programWrite_ = false;
}

// ---- WholeNumberEdit

namespace {

bool wholeNumberCharacter(QChar c) { return (c >= u'0' && c <= u'9') || c == u'-'; }

}  // namespace

WholeNumberEdit::WholeNumberEdit(QWidget* parent) : QLineEdit(parent) {}

void WholeNumberEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
  const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (printable && !shortcut) {
    for (const QChar c : typed) {
      if (!wholeNumberCharacter(c)) {
        event->accept();
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(event);
}

void WholeNumberEdit::inputMethodEvent(QInputMethodEvent* event) {
  // An input method (a Chinese one, say) hands over its text as a commit, not as key presses:
  // it is typed text all the same, so only its digits and minus signs get in.
  const QString commit = event->commitString();
  QString kept;
  for (const QChar c : commit) {
    if (wholeNumberCharacter(c)) kept.append(c);
  }
  if (kept == commit) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent filtered(event->preeditString(), event->attributes());
  filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
  QLineEdit::inputMethodEvent(&filtered);
  event->accept();
}

void WholeNumberEdit::focusOutEvent(QFocusEvent* event) {
  const std::int32_t value = clampToInt32(textToWholeNumber(text()));
  const QString rewritten = value == 0 ? QString() : wholeNumberText(value);
  if (rewritten != text()) setText(rewritten);
  QLineEdit::focusOutEvent(event);
}

// ---- Canvas

QImage decodePicture(const QByteArray& bytes) {
  if (bytes.size() < 2) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
  const char* format = nullptr;
  if (b[0] == 'B' && b[1] == 'M') {
    format = "BMP";
  } else if (b[0] == 0xFF && b[1] == 0xD8) {
    format = "JPEG";
  } else {
    return {};
  }
  return QImage::fromData(bytes, format);
}

Canvas::Canvas(PictureMode mode, QWidget* parent) : QFrame(parent), mode_(mode) {}

void Canvas::setPicture(const QByteArray& bytes) { setPictureImage(decodePicture(bytes)); }

void Canvas::setPictureImage(const QImage& image) {
  // The same picture again (the difference map of a still room, tick after tick) needs no
  // repaint.
  if (image == picture_) return;
  picture_ = image;
  update();
}

void Canvas::paintEvent(QPaintEvent* event) {
  paintBackdrop(this);
  QFrame::paintEvent(event);
  if (picture_.isNull()) return;
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setClipRect(area);
  if (mode_ == PictureMode::Tiled) {
    if (picture_.width() >= area.width() && picture_.height() >= area.height()) {
      // One tile covers the area: its top-left part, without a pixmap made of the whole.
      painter.drawImage(area.topLeft(), picture_, QRect(QPoint(0, 0), area.size()));
    } else {
      painter.drawTiledPixmap(area, QPixmap::fromImage(picture_));
    }
    return;
  }
  QSize size = picture_.size();
  const QImage* shown = &picture_;
  if (size.width() > area.width() || size.height() > area.height()) {
    size.scale(area.size(), Qt::KeepAspectRatio);
    // Shrunk once per picture and then drawn as it is: a scaled draw is a transformed fill,
    // which Qt splits over helper threads at every paint.
    if (shrunkFrom_ != picture_.cacheKey() || shrunk_.size() != size) {
      shrunk_ = picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      shrunkFrom_ = picture_.cacheKey();
    }
    shown = &shrunk_;
  }
  QRect target(QPoint(0, 0), size);
  target.moveCenter(area.center());
  painter.drawImage(target.topLeft(), *shown);
}

// ---- Backdrops

void OwnBackdrop::paintBackdrop(QWidget* self) const {
  if (backdrop_.isNull()) return;
  QPainter painter(self);
  const QSize size = backdrop_.deviceIndependentSize().toSize();
  if (size.width() >= self->width() && size.height() >= self->height()) {
    painter.drawPixmap(0, 0, backdrop_);
  } else {
    painter.drawTiledPixmap(self->rect(), backdrop_);  // the control grew since it was taken
  }
}

// ---- NumberLabel

NumberLabel::NumberLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

bool NumberLabel::paintsAsNumber() const {
  if (!isEnabled() || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 ||
      alignment() != (Qt::AlignLeft | Qt::AlignTop) || textFormat() == Qt::RichText) {
    return false;
  }
  const QString shown = text();
  return std::all_of(shown.begin(), shown.end(), [](QChar c) {
    return c.unicode() < 128 && std::strchr(kCharacters, c.toLatin1()) && c != QChar();
  });
}

void NumberLabel::layOutGlyphs() {
  const QFontMetricsF metrics(font());
  for (std::size_t i = 0; i < glyphs_.size(); ++i) {
    const QChar c = QLatin1Char(kCharacters[i]);
    glyphs_[i].text = QStaticText(QString(c));
    glyphs_[i].text.setTextFormat(Qt::PlainText);
    glyphs_[i].text.prepare(QTransform(), font());
    glyphs_[i].advance = metrics.horizontalAdvance(c);
  }
  laidOut_ = true;
}

void NumberLabel::paintEvent(QPaintEvent* event) {
  paintBackdrop(this);
  if (!paintsAsNumber()) {
    QLabel::paintEvent(event);
    return;
  }
  if (!laidOut_) layOutGlyphs();
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  QPointF at = contentsRect().topLeft();
  for (const QChar c : text()) {
    const Glyph& glyph =
        glyphs_[static_cast<std::size_t>(std::strchr(kCharacters, c.toLatin1()) - kCharacters)];
    painter.drawStaticText(at, glyph.text);
    at.rx() += glyph.advance;
  }
}

void NumberLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) laidOut_ = false;
  QLabel::changeEvent(event);
}

void freezeBackdrop(QWidget* control) {
  QWidget* parent = control ? control->parentWidget() : nullptr;
  if (!parent || control->size().isEmpty()) return;
  // The control itself is left out of the picture; its parent paints, with the siblings that
  // overlap the control.
  const bool hidden = control->isHidden();
  control->setAutoFillBackground(false);
  control->hide();
  const qreal ratio = parent->devicePixelRatioF();
  QPixmap backdrop(control->size() * ratio);
  backdrop.setDevicePixelRatio(ratio);
  // Without an alpha channel: a brush of an opaque picture lets the control count as opaque.
  backdrop.fill(Qt::black);
  parent->render(&backdrop, QPoint(), QRegion(control->geometry()),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  control->setVisible(!hidden);
  if (auto* own = dynamic_cast<OwnBackdrop*>(control)) {
    own->setBackdrop(backdrop);
    control->setAttribute(Qt::WA_OpaquePaintEvent, true);
    control->update();
    return;
  }
  QPalette palette = control->palette();
  palette.setBrush(QPalette::Window, QBrush(backdrop));
  control->setPalette(palette);
  control->setAutoFillBackground(true);
  Q_ASSERT(palette.window().isOpaque());
}

// ---- FormWindow

FormWindow::FormWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void FormWindow::load() {
  created();
  show();
}

void FormWindow::loadModal(QWidget* owner, const std::function<bool()>& exitRequested) {
  if (owner) {
    // An owned window stays above its owner and goes with it.
    setParent(owner, windowFlags() | Qt::Window);
  }
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  created();
  if (exitRequested && exitRequested()) {
    deleteLater();
    return;
  }
  QEventLoop loop;
  connect(this, &FormWindow::closed, &loop, &QEventLoop::quit);
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  show();
  loop.exec();
}

void FormWindow::setAlwaysOnTop(bool on) {
  if (alwaysOnTop() == on) return;
  const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowStaysOnTopHint, on);
  // A window that exists on the screen is told its new stacking hint as it is: changing the
  // widget's flags would hide it, destroy its native window and make a new one (with a new
  // identity for the window system) that is then shown again.
  if (QWindow* handle = windowHandle(); handle && testAttribute(Qt::WA_WState_Created)) {
    overrideWindowFlags(flags);
    handle->setFlags(flags);
    return;
  }
  setWindowFlags(flags);
}

bool FormWindow::alwaysOnTop() const { return windowFlags() & Qt::WindowStaysOnTopHint; }

void FormWindow::setBackgroundPicture(const QByteArray& bytes) {
  setBackgroundImage(decodePicture(bytes));
}

void FormWindow::setBackgroundImage(const QImage& image) {
  background_ = image;
  update();
}

void FormWindow::setOuterGeometry(const QRect& outer) {
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  const int leftMargin = inner.left() - frame.left();
  const int topMargin = inner.top() - frame.top();
  const int extraWidth = frame.width() - inner.width();
  const int extraHeight = frame.height() - inner.height();
  setGeometry(outer.left() + leftMargin, outer.top() + topMargin, outer.width() - extraWidth,
              outer.height() - extraHeight);
}

void FormWindow::centreOnScreen(QSize outerSize) {
  placementPending_ = true;
  placementSize_ = outerSize;
  applyPlacement();
}

void FormWindow::applyPlacement() {
  QRect outer = frameGeometry();
  if (placementSize_.isValid()) outer.setSize(placementSize_);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    outer.moveCenter(screen->availableGeometry().center());
  }
  if (placementSize_.isValid()) {
    setOuterGeometry(outer);
  } else {
    // A window's position is that of its frame.
    move(outer.topLeft());
  }
}

void FormWindow::checkFrame() {
  if (!placementPending_ || !isVisible()) return;
  if (frameGeometry() == geometry()) return;  // no frame reported (yet, or ever)
  placementPending_ = false;
  applyPlacement();
}

void FormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  checkFrame();
}

void FormWindow::showEvent(QShowEvent* event) {
  // Sent before the window is mapped: the window manager reads the request as it takes the
  // window on, and Qt has rewritten the hints if the flags changed since the last showing.
  if (!movable_) forbidMoving(this);
  QWidget::showEvent(event);
  if (placementPending_ && !event->spontaneous()) {
    applyPlacement();
    // A window manager may report the frame without moving or resizing the client area, which
    // raises no event here: look for it for a while.
    frameChecksLeft_ = kFrameChecks;
    QTimer::singleShot(kFrameCheckMs, this, &FormWindow::pollFrame);
  }
  checkFrame();
}

void FormWindow::pollFrame() {
  checkFrame();
  if (placementPending_ && --frameChecksLeft_ > 0) {
    QTimer::singleShot(kFrameCheckMs, this, &FormWindow::pollFrame);
  }
}

bool FormWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && !firstActivatedFired_) {
    // Run it after the activation has been delivered: the handler may wait with events.
    if (!firstActivatedScheduled_) {
      firstActivatedScheduled_ = true;
      QTimer::singleShot(0, this, &FormWindow::fireFirstActivated);
    }
  }
  return QWidget::event(event);
}

void FormWindow::fireFirstActivated() {
  if (firstActivatedFired_) return;
  firstActivatedFired_ = true;
  firstActivated();
}

void FormWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!background_.isNull()) {
    painter.drawImage(rect(), background_);
  }
  // Some platforms never activate a window nobody clicked (a bare X server has no window
  // manager to do it): the first paint stands in for the first activation there.
  if (!firstActivatedScheduled_) {
    firstActivatedScheduled_ = true;
    QTimer::singleShot(0, this, &FormWindow::fireFirstActivated);
  }
}

void FormWindow::closeEvent(QCloseEvent* event) {
  if (!canBeClosed()) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  checkFrame();
  sizeChanged();
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  if (escCloses_ && event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace movarix
