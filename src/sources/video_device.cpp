#include "sources/video_device.h"

#include <QPainter>
#include <algorithm>
#include <chrono>

#include "picture/picture_scale.h"
#include "sources/picture_feed.h"

namespace movarix {

namespace {
// Between announced frames the source's health is looked at this often: its silence limit is
// seconds, and a failure announces itself.
constexpr int kWatchMs = 250;
}  // namespace

VideoDevice::VideoDevice(CaptureSystem* cameras, QWidget* parent, const Clock* clock)
    : QWidget(parent), cameras_(cameras), clock_(clock) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  ownClock_.start();
  connect(&previewTimer_, &QTimer::timeout, this, [this] {
    // The watch between announced frames: a frame shown within the interval says enough of
    // the source's health, and the next one waits for the interval.
    if (framesAnnounced() && shownAtMs_ >= 0 && nowMs() - shownAtMs_ < rateMs_) return;
    refresh();
  });
  pacer_.setSingleShot(true);
  // Never early: two frames are shown at least the refresh interval apart.
  pacer_.setTimerType(Qt::PreciseTimer);
  connect(&pacer_, &QTimer::timeout, this, &VideoDevice::paced);
}

VideoDevice::~VideoDevice() {
  if (driver_) driver_->stop();
}

std::int64_t VideoDevice::nowMs() const {
  return clock_ ? clock_->uptimeMs() : ownClock_.elapsed();
}

void VideoDevice::setSource(int number) {
  previewTimer_.stop();
  pacer_.stop();
  previewOn_ = false;
  if (driver_) {
    driver_->stop();
    driver_.reset();
  }
  const SourceState before = health_.state();
  health_.reset();
  sourceError_.clear();
  noSuchSource_ = false;
  frame_ = QImage();
  shown_ = QImage();
  source_ = number;
  if (cameras_ && source_ >= 1) attempt(nowMs());
  compose();
  if (health_.state() != before) emit stateChanged();
}

void VideoDevice::attempt(std::int64_t now) {
  if (driver_) {
    driver_->stop();
    driver_.reset();
  }
  // A fresh driver each time: a camera plugged in again may be a different device.
  driver_ = cameras_->createDriver(source_);
  if (driver_) {
    driver_->setAnnouncer([this] { announce(); });
    driver_->setPictureFeed(feed_);
  }
  answerSeen_ = false;
  const bool started = driver_ && driver_->start();
  attemptStarted_ = started;
  if (driver_ && !started) {
    sourceError_ = driver_->errorText();
    silenceReason_ = false;
  }
  const bool noSuchSource = !driver_ && cameras_->sourceNames().size() < source_;
  if (noSuchSource != noSuchSource_) {
    noSuchSource_ = noSuchSource;
    sourceError_ = noSuchSource ? QString::fromUtf8(kNoCameraHint) : QString();
  }
  health_.attempted(now, !started, driver_ && driver_->onNetwork());
}

bool VideoDevice::setPreview(bool on, int rateMs) {
  if (rateMs != -1 && rateMs > 0) rateMs_ = rateMs;
  if (!on) {
    previewOn_ = false;
    previewTimer_.stop();
    pacer_.stop();
    return true;
  }
  if (!cameras_ || source_ < 1) return false;
  previewOn_ = true;
  previewTimer_.setInterval(rateMs_);
  refresh();
  return true;
}

void VideoDevice::setOnDemand(bool on) {
  if (on == onDemand_) return;
  onDemand_ = on;
  if (on) {
    // What comes meanwhile waits for refresh(): the source's word is not passed on.
    announced_ = true;
    previewTimer_.stop();
    pacer_.stop();
    return;
  }
  announced_ = false;
  update();
  if (previewOn_) refresh();
}

bool VideoDevice::framesAnnounced() const {
  return previewOn_ && !onDemand_ && driver_ && driver_->announcing();
}

void VideoDevice::announce() {
  // Source thread: one word on its way at a time.
  if (!announced_.exchange(true)) {
    QMetaObject::invokeMethod(this, &VideoDevice::takeAnnounced, Qt::QueuedConnection);
  }
}

void VideoDevice::takeAnnounced() {
  if (onDemand_) return;  // the word stays taken until the preview is back
  announced_ = false;
  if (!previewOn_) return;
  const std::int64_t wait = shownAtMs_ < 0 ? 0 : shownAtMs_ + rateMs_ - nowMs();
  if (wait <= 0) {
    pacer_.stop();
    refresh();
  } else if (!pacer_.isActive()) {
    pacer_.start(static_cast<int>(wait));
  }
}

void VideoDevice::paced() {
  announced_ = false;  // from here a picture's word comes through again
  const std::uint64_t before = framesShown_;
  refresh();
  if (framesShown_ != before && framesAnnounced()) {
    // The pictures come faster than the interval: the next one will be waiting at the next
    // interval. Look then, without a word from the source for each picture in between (a
    // word and the pacing were two wake-ups for every picture shown).
    announced_ = true;
    pacer_.start(rateMs_);
  }
}

void VideoDevice::pace() {
  if (!previewOn_ || onDemand_) {
    previewTimer_.stop();
    return;
  }
  const int period = framesAnnounced() && isLive() ? std::max(rateMs_, kWatchMs) : rateMs_;
  if (!previewTimer_.isActive() || previewTimer_.interval() != period) previewTimer_.start(period);
}

void VideoDevice::refresh() {
  if (!cameras_ || source_ < 1) return;
  const std::int64_t now = nowMs();
  const SourceState before = health_.state();
  const QString errorBefore = sourceError_;
  bool shown = false;
  if (driver_) {
    driver_->poll();
    if (driver_->failed()) {
      sourceError_ = driver_->errorText();
      silenceReason_ = false;
      health_.failed(now);
    } else {
      if (!answerSeen_ && driver_->answered()) {
        // An earlier attempt's failure no longer holds once the source answers; a silence is
        // still the truth until a picture comes.
        answerSeen_ = true;
        if (!silenceReason_) sourceError_.clear();
      }
      if (QImage frame = driver_->takeFrame(size()); !frame.isNull()) {
        health_.frameArrived(now);
        sourceError_.clear();
        silenceReason_ = false;
        shownAtMs_ = now;
        ++framesShown_;
        showFrame(std::move(frame));
        feedShownPicture();
        shown = true;
      }
    }
  }
  health_.check(now);
  if (health_.reconnectDue(now)) {
    // A source started again for its silence, without a word of its own (a server that
    // accepts and never answers): say so, rather than keep an older attempt's reason.
    if (driver_ && attemptStarted_ && !driver_->failed() && health_.state() != SourceState::Live) {
      silenceReason_ = true;
      sourceError_ = QStringLiteral("no picture within %1 s")
                         .arg((now - health_.lastAttemptMs() + 500) / 1000);
    }
    attempt(now);
  }
  const bool stateChanged = health_.state() != before;
  // A new frame composed already; otherwise the notice changes with the state or the words.
  if (stateChanged || sourceError_ != errorBefore) compose();
  pace();
  if (stateChanged) emit this->stateChanged();
  if (shown) emit frameShown();
}

void VideoDevice::showFrame(QImage frame) {
  frame_ = std::move(frame);
  // Scale once per new frame, not at every paint: the detection tick grabs the control ten
  // times a second. A driver that scales itself delivers the control's size already.
  if (frame_.size() == size() && frame_.format() == QImage::Format_RGB32) {
    shown_ = frame_;
  } else {
    shown_ = scaleNearest(frame_, size(), &scaled_);
  }
  compose();
}

void VideoDevice::feedShownPicture() {
  if (!feed_ || driver_->feedsOwnPictures() || !feed_->wanted()) return;
  const auto came = std::chrono::steady_clock::now().time_since_epoch();
  // Once a picture, whatever the number of viewers: they share the bytes.
  feedJpeg_.startSession();
  QByteArray jpeg;
  if (feedJpeg_.encode(shown_, jpeg)) {
    feed_->publish(std::move(jpeg),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(came).count());
  }
}

void VideoDevice::resizeEvent(QResizeEvent*) {
  if (!frame_.isNull()) {
    showFrame(frame_);
  } else {
    compose();
  }
}

void VideoDevice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (painted_.size() == size()) {
    painter.drawImage(0, 0, painted_);
  } else {
    painter.fillRect(rect(), Qt::black);
  }
}

QString VideoDevice::noticeText() const {
  const SourceState state = health_.state();
  if (state == SourceState::Live) return {};
  const char* notice = state == SourceState::Waiting ? kWaitingText : kLostText;
  if (state == SourceState::Waiting && noSuchSource_) notice = kNoCameraText;
  QString text = QString::fromUtf8(notice);
  if (!sourceError_.isEmpty()) text += QLatin1Char('\n') + sourceError_;
  return text;
}

void VideoDevice::compose() {
  // On demand nobody sees the control: its picture is composed for whoever takes it, and it
  // repaints once the preview is back.
  if (!onDemand_) update();
  const SourceState state = health_.state();
  if (state == SourceState::Live && shown_.size() == size()) {
    painted_ = shown_;  // shared, not copied
    return;
  }
  if (size().isEmpty()) {
    painted_ = QImage();
    return;
  }
  if (shown_.size() == size()) {
    painted_ = shown_.copy();
  } else {
    painted_ = QImage(size(), QImage::Format_RGB32);
    painted_.fill(Qt::black);
  }
  if (state == SourceState::Live) return;
  QPainter painter(&painted_);
  // No live picture: dim the last one so it cannot pass for live, and say why.
  if (!shown_.isNull()) painter.fillRect(rect(), QColor(0, 0, 0, 160));
  const char* notice = state == SourceState::Waiting ? kWaitingText : kLostText;
  if (state == SourceState::Waiting && noSuchSource_) notice = kNoCameraText;
  const QString status = QString::fromUtf8(notice);
  QFont font = this->font();
  font.setPixelSize(15);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect textArea = rect().adjusted(8, 0, -8, 0);
  painter.drawText(textArea, Qt::AlignCenter | Qt::TextWordWrap, status);
  if (!sourceError_.isEmpty()) {
    // The source's own words, small, below the notice: why an address does not play.
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(QColor(220, 220, 220));
    painter.drawText(textArea.adjusted(0, height() / 2 + 16, 0, -6),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, sourceError_);
  }
}

}  // namespace movarix
