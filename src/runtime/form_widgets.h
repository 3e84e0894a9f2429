#pragma once
// The controls the windows are built from, with the semantics the program's handlers rely on:
// timers whose period is a property, sliders that report only the user's moves, whole-number
// edit boxes, canvases with picture modes and windows with a stretched background picture and
// created / first-activated / can-be-closed / size-changed events.

#include <QByteArray>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSlider>
#include <QStaticText>
#include <QTimer>
#include <QWidget>
#include <array>

namespace movarix {

// A timer whose period is a property: writing the period it already has leaves it running
// undisturbed; N > 0 restarts it to tick every N ms; 0 or less stops it. A tick never comes
// before its period has passed since the start or the previous tick. Ticks that fall due while
// the program is busy merge into one.
class FormTimer : public QObject {
  Q_OBJECT
 public:
  explicit FormTimer(QObject* parent = nullptr, int period = 0);
  int period() const { return period_; }
  void setPeriod(int ms);
  bool isRunning() const { return timer_.isActive(); }

 signals:
  void tick();

 private:
  QTimer timer_;
  int period_ = 0;
};

// A slider whose positionChanged() comes only from the user (every step of a drag, arrow and
// page keys, clicks in the channel); setPosition() and setRange() never raise it.
class FormSlider : public QSlider {
  Q_OBJECT
 public:
  explicit FormSlider(QWidget* parent = nullptr);
  int position() const { return value(); }
  void setPosition(int position);
  void setFormRange(int minimum, int maximum);

 signals:
  void positionChanged();

 private:
  bool programWrite_ = false;
};

// An edit box for whole numbers: typed characters other than digits and "-" are ignored, and so
// are they in text an input method commits (control keys still work; pasted text is not
// filtered). On losing the focus the text is
// rewritten as the decimal form of its value kept within the signed 32-bit range, 0 as an
// empty box. textChanged() fires on every change, typed or written.
class WholeNumberEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit WholeNumberEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// A canvas that shows one picture: centred and shrunk proportionally when larger than the
// canvas (natural size otherwise), or tiled from the top-left corner at natural size.
// A control that paints its frozen backdrop (freezeBackdrop) itself, as one picture. The
// palette's brush would tile it, and Qt hands a tiled fill taller than a few dozen lines to
// helper threads and waits for them: at every repaint, ten times a second.
class OwnBackdrop {
 public:
  virtual ~OwnBackdrop() = default;
  void setBackdrop(const QPixmap& backdrop) { backdrop_ = backdrop; }
  const QPixmap& backdrop() const { return backdrop_; }

 protected:
  // Paints the backdrop over the whole of `self`, when there is one.
  void paintBackdrop(QWidget* self) const;

 private:
  QPixmap backdrop_;
};

class Canvas : public QFrame, public OwnBackdrop {
  Q_OBJECT
 public:
  enum class PictureMode { CentredShrink, Tiled };
  explicit Canvas(PictureMode mode, QWidget* parent = nullptr);

  // BMP or JPEG file bytes; bytes that do not decode (or empty bytes) clear the picture.
  void setPicture(const QByteArray& bytes);
  void setPictureImage(const QImage& image);
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PictureMode mode_;
  QImage picture_;
  QImage shrunk_;          // picture_ shrunk to the area, in CentredShrink mode
  qint64 shrunkFrom_ = 0;  // the cache key of the picture shrunk_ was made from
};

// A label for a whole number that changes ten times a second (the motion strength): the
// glyphs of "-" and the digits are laid out once, and a number is painted from them without
// laying out its text again; it looks the same as a plain label's. Other text, word wrap,
// alignments other than top left, margins or a frame paint as a plain label does.
class NumberLabel : public QLabel, public OwnBackdrop {
  Q_OBJECT
 public:
  explicit NumberLabel(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  static constexpr char kCharacters[] = "-0123456789";
  struct Glyph {
    QStaticText text;
    qreal advance = 0;
  };
  bool paintsAsNumber() const;
  void layOutGlyphs();

  std::array<Glyph, sizeof(kCharacters) - 1> glyphs_;
  bool laidOut_ = false;
};

// Paints once what lies behind the control (its parent's background and the controls below
// it) and makes that picture the control's own background, so that a control whose contents
// change ten times a second repaints alone rather than with everything under it. The picture
// is taken again when called again (after a change of style or palette). A control that is
// an OwnBackdrop paints it itself; others get it as their palette's window brush.
void freezeBackdrop(QWidget* control);

// Gives a control its form name and its place (left, top, width, height in its parent).
template <typename W>
W* placeControl(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// A timer of a form, with its form name and its period from the form.
inline FormTimer* formTimer(QObject* parent, const char* name, int period) {
  auto* t = new FormTimer(parent, period);
  t->setObjectName(QString::fromUtf8(name));
  return t;
}

// A slider of a form, placed, with its range and starting position; arrow keys move it by one.
// Ticks and the page step differ between windows and are left to the caller.
inline FormSlider* formSlider(QWidget* parent, const char* name, int left, int top, int width,
                              int height, int minimum, int maximum, int position) {
  auto* s = placeControl(new FormSlider(parent), name, left, top, width, height);
  s->setFormRange(minimum, maximum);
  s->setPosition(position);
  s->setSingleStep(1);
  return s;
}

// Decodes BMP or JPEG file bytes into an image; a null image when they do not decode.
QImage decodePicture(const QByteArray& bytes);

// A top-level window of the program. Subclasses build their controls in the constructor and
// override the event handlers; load() fires created and shows the window.
class FormWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FormWindow(QWidget* parent = nullptr);

  // Fires created(), then shows the window.
  void load();
  // Loads the window modally with an owner and returns once it has closed. The window is
  // deleted when it closes. Returns at once (without showing it) when the created handler ended
  // the program through the exit facility.
  void loadModal(QWidget* owner, const std::function<bool()>& exitRequested);

  // Keeps the window above other windows.
  void setAlwaysOnTop(bool on);
  bool alwaysOnTop() const;

  // The window's background picture, stretched over the whole client area behind the
  // controls (aspect ratio not kept). Bytes that do not decode show the background colour.
  void setBackgroundPicture(const QByteArray& bytes);
  void setBackgroundImage(const QImage& image);
  const QImage& backgroundImage() const { return background_; }

  // Esc closes the window through the can-be-closed event, like the close box.
  void setEscCloses(bool on) { escCloses_ = on; }

  // The outer rectangle (frame included) in screen coordinates.
  QRect outerGeometry() const { return frameGeometry(); }
  void setOuterGeometry(const QRect& outer);

  // Centres the window on the primary screen by its outer rectangle, with the given outer size
  // (an empty size keeps the window's size). A window manager reports the frame only after the
  // window is on screen; until then the client area stands for the outer rectangle, and the
  // placement is made again, once, when the frame is first known.
  void centreOnScreen(QSize outerSize = {});

  // A window that is not movable asks the window manager to offer no Move (where the platform
  // lets a program say so).
  void setMovable(bool movable) { movable_ = movable; }

 signals:
  void closed();

 protected:
  virtual void created() {}
  virtual void firstActivated() {}
  // false keeps the window open.
  virtual bool canBeClosed() { return true; }
  virtual void sizeChanged() {}

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fireFirstActivated();
  void applyPlacement();
  // Makes the pending placement again the first time the frame is known.
  void checkFrame();
  void pollFrame();

  // How long a shown window looks for its frame: 80 x 25 ms.
  static constexpr int kFrameChecks = 80;
  static constexpr int kFrameCheckMs = 25;

  QImage background_;
  bool escCloses_ = false;
  bool firstActivatedFired_ = false;
  bool firstActivatedScheduled_ = false;
  bool movable_ = true;
  bool placementPending_ = false;
  QSize placementSize_;
  int frameChecksLeft_ = 0;
};

}  // namespace movarix
