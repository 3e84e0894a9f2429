#pragma once
// One message for the phone: what happened, when, the words a person reads and the picture.
// Made on the user-interface thread by the notifier, read by every channel's worker: nothing in
// it changes after it is made, and its picture is encoded once, by whichever worker needs it
// first.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace movarix {

// The picture of a message: the frame as captured, sent as a JPEG at most kMaxWidth pixels wide
// and at most kMaxBytes long (a phone shows no more, and a mail server or a bot accepts it).
class PushPicture {
 public:
  static constexpr int kMaxWidth = 1280;
  static constexpr int kMaxBytes = 300 * 1024;

  explicit PushPicture(QImage frame) : frame_(std::move(frame)) {}
  // The JPEG bytes; empty when the frame is null or cannot be encoded. Any thread; the first
  // call encodes (a few milliseconds at 1920 x 1080) and lets the frame go (a queue of 64
  // messages holds 64 JPEGs, not 64 frames of 3.7 MB), later calls return the same bytes.
  const QByteArray& jpeg() const;
  bool encoded() const { return encoded_.load(); }
  // The frame as captured: null once encoded. Only before the message is handed on.
  const QImage& frame() const { return frame_; }

 private:
  mutable QImage frame_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> encoded_{false};
  mutable QByteArray jpeg_;
};

// The frame scaled to at most maxWidth wide and encoded, made smaller until the JPEG fits in
// maxBytes; empty bytes for a null frame.
QByteArray pushJpeg(const QImage& frame, int maxWidth = PushPicture::kMaxWidth,
                    int maxBytes = PushPicture::kMaxBytes);

struct PushMessage {
  enum class Kind {
    Episode,           // the first alarm of an episode, with its picture
    EpisodeEnd,        // the episode's end: how long, how many alarm rows (notifyEnd)
    CameraLost,        // the camera gone for longer than the notifier waits
    CameraBack,        // and back
    Tamper,            // the camera covered, dazzled or turned
    RecordingStopped,  // by the disk guard or the size cap
    Test,              // movarix --notify-test, the page's test button
  };
  Kind kind = Kind::Episode;
  QDateTime when;           // local time of what happened
  QString title;            // one line in the program's language
  QString text;             // the message's body: the time, the link
  QString label;            // what the alarm is about when a classifier knows it; empty: not known
  std::int64_t record = 0;  // the alarm's row; 0: not known
  QString link;             // the page as the phone sees it (webUrl); empty: none
  std::shared_ptr<const PushPicture> picture;  // null: none
  std::uint64_t serial = 0;                    // counts messages from 1, for the tests' tables
  // A test message is tried once and its outcome handed back; it is never retried.
  bool once = false;
};

// The event's name in the webhook's JSON: "alarm", "alarm-end", "camera-lost", "camera-back",
// "tamper", "recording-stopped", "test".
const char* pushEventName(PushMessage::Kind kind);

}  // namespace movarix
