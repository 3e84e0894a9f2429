/*
 * Turns a message's frame into the JPEG a channel sends, and names each kind of message for the
 * webhook. PushPicture::jpeg runs pushJpeg once under its once_flag, so the first worker to ask
 * pays for the encoding and every later caller, on any thread, gets the same bytes.
 */
#include "outlets/push_message.h"

#include "picture/jpeg.h"
#include "picture/picture_scale.h"

namespace movarix {

QByteArray pushJpeg(const QImage& frame, int maxWidth, int maxBytes) {
  if (frame.isNull() || maxWidth < 1) return {};
  JpegEncoder encoder;
  encoder.startSession();
  QSize size = frame.size();
  if (size.width() > maxWidth) {
    // A 1920 x 1080 frame with maxWidth 1280 gets height 1080 * 1280 / 1920 = 720; the 64-bit
    // product keeps large frames from overflowing, and max(1, ...) keeps a wide, thin frame at
    // least one row high.
    size = QSize(maxWidth, std::max(1, int(std::int64_t{size.height()} * maxWidth / size.width())));
  }
  // A noisy 1280 x 720 frame at quality 75 is about 150 KB; each smaller step takes three
  // quarters of the width, so a picture that will not fit still arrives, smaller.
  for (int step = 0; step < 8; ++step) {
    const QImage scaled = size == frame.size() ? frame : scaleNearest(frame, size);
    QByteArray jpeg;
    if (!encoder.encode(scaled, jpeg)) return {};
    if (jpeg.size() <= maxBytes) return jpeg;
    // From 1280 wide, the eight tries are 1280, 960, 720, 540, 405, 303, 227 and 170; if even the
    // last is over maxBytes, empty bytes are returned.
    size = QSize(std::max(1, size.width() * 3 / 4), std::max(1, size.height() * 3 / 4));
  }
  return {};
}

const QByteArray& PushPicture::jpeg() const {
  std::call_once(once_, [this] {
    jpeg_ = pushJpeg(frame_);
    // Letting the frame go here is why frame() is null once encoded.
    frame_ = QImage();
    encoded_ = true;
  });
  return jpeg_;
}

const char* pushEventName(PushMessage::Kind kind) {
  switch (kind) {
    case PushMessage::Kind::Episode:
      return "alarm";
    case PushMessage::Kind::EpisodeEnd:
      return "alarm-end";
    case PushMessage::Kind::CameraLost:
      return "camera-lost";
    case PushMessage::Kind::CameraBack:
      return "camera-back";
    case PushMessage::Kind::Tamper:
      return "tamper";
    case PushMessage::Kind::RecordingStopped:
      return "recording-stopped";
    case PushMessage::Kind::Test:
      break;
  }
  return "test";
}

}  // namespace movarix
