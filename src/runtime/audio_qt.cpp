/*
 * Parses an uncompressed WAV file into a Qt audio format and its sample bytes, and plays it once
 * on the default output device. Each play gets its own QAudioSink, a child of the output object,
 * with a QBuffer over the samples as a child of the sink, and stays in sinks_ until finish removes
 * it. The sink's state-change handler, or a failed start, calls finish, which stops the sink and
 * schedules its deletion, taking the buffer with it. The device is looked up again whenever the
 * system's list of outputs changes.
 */
#include "runtime/audio_qt.h"

#include <QAudioSink>
#include <QBuffer>
#include <QtEndian>
#include <algorithm>
#include <cstdint>

namespace movarix {
namespace {

// Reads a little-endian 32-bit value at a byte offset; callers first check that the bytes are
// there.
std::uint32_t u32At(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}

std::uint16_t u16At(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint16>(b.constData() + at);
}

// QAudioSink reports an error code only; these are its meanings in words.
QString sinkErrorText(QAudio::Error error) {
  switch (error) {
    case QAudio::NoError:
      break;
    case QAudio::OpenError:
      return QStringLiteral("the sound output could not be opened");
    case QAudio::IOError:
      return QStringLiteral("writing to the sound output failed");
    case QAudio::UnderrunError:
      return QStringLiteral("the sound output ran out of samples");
    case QAudio::FatalError:
      return QStringLiteral("the sound output failed");
  }
  return {};
}

}  // namespace

bool parsePcmWav(const QByteArray& wav, QAudioFormat* format, QByteArray* samples) {
  // The 12-byte RIFF header is "RIFF", a 32-bit size that is not checked, and "WAVE"; chunks
  // follow it.
  if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return false;
  bool haveFormat = false;
  QAudioFormat f;
  qsizetype at = 12;
  // Each chunk has an 8-byte header, a four-letter id and a 32-bit body length, so a tail shorter
  // than that ends the walk.
  while (wav.size() - at >= 8) {
    const QByteArray id = wav.mid(at, 4);
    const qint64 size = u32At(wav, at + 4);
    const qsizetype body = at + 8;
    const qint64 available = wav.size() - body;
    if (id == "fmt ") {
      // Only the first 16 bytes of the fmt body are read, with bits per sample at offset 14; any
      // extra bytes are skipped with the rest of the chunk.
      if (size < 16 || available < 16) return false;
      const int tag = u16At(wav, body);
      const int channels = u16At(wav, body + 2);
      const std::uint32_t rate = u32At(wav, body + 4);
      const int bits = u16At(wav, body + 14);
      // Tag 1 is integer PCM; any other tag, more than two channels, or a rate of 0 or above
      // 384000 rejects the file.
      if (tag != 1 || channels < 1 || channels > 2 || rate == 0 || rate > 384000) return false;
      f.setChannelCount(channels);
      f.setSampleRate(static_cast<int>(rate));
      switch (bits) {
        case 8:
          f.setSampleFormat(QAudioFormat::UInt8);
          break;
        case 16:
          f.setSampleFormat(QAudioFormat::Int16);
          break;
        case 32:
          f.setSampleFormat(QAudioFormat::Int32);
          break;
        default:
          return false;
      }
      haveFormat = true;
    } else if (id == "data") {
      // Samples cannot be interpreted before a format is known, so a data chunk ahead of the fmt
      // chunk rejects the file.
      if (!haveFormat) return false;
      *format = f;
      *samples = wav.mid(body, static_cast<qsizetype>(std::min(size, available)));
      return true;
    }
    // Chunks are padded to an even length.
    at = body + static_cast<qsizetype>(std::min<qint64>(size + (size & 1), available));
  }
  // Reached when the chunks run out without a data chunk.
  return false;
}

QtAudioOutput::QtAudioOutput(QObject* parent)
    : QObject(parent), device_(QMediaDevices::defaultAudioOutput()) {
  connect(&devices_, &QMediaDevices::audioOutputsChanged, this,
          [this] { device_ = QMediaDevices::defaultAudioOutput(); });
}

QtAudioOutput::~QtAudioOutput() {
  // The sinks are children and go with this object; stop them first so that no state change
  // reaches a half-destroyed object.
  for (QAudioSink* sink : sinks_) {
    // Disconnecting before stop keeps the stateChanged handler from calling finish, which would
    // erase from sinks_ while this loop walks it.
    sink->disconnect(this);
    sink->stop();
  }
}

void QtAudioOutput::playWavOnce(const QByteArray& wav) {
  // Cleared at the start of each play, so lastError reflects only this play.
  lastError_.clear();
  if (device_.isNull()) {
    lastError_ = QStringLiteral("no sound output device");
    return;
  }
  QAudioFormat format;
  QByteArray samples;
  if (!parsePcmWav(wav, &format, &samples) || samples.isEmpty()) {
    lastError_ = QStringLiteral("not a PCM WAV file");
    return;
  }

  // Deleting the sink also deletes the buffer, its child.
  auto* sink = new QAudioSink(device_, format, this);
  auto* buffer = new QBuffer(sink);
  buffer->setData(samples);
  buffer->open(QIODevice::ReadOnly);
  // Listed before start, because finish ignores sinks that are not in the list.
  sinks_.push_back(sink);
  connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
    // Idle: every sample has gone out. Stopped: stopped or failed.
    if (state == QAudio::IdleState || state == QAudio::StoppedState) {
      // An underrun after the last sample is the normal end of a play, so it sets no error.
      if (sink->error() != QAudio::NoError && sink->error() != QAudio::UnderrunError) {
        lastError_ = sinkErrorText(sink->error());
      }
      finish(sink);
    }
  });
  sink->start(buffer);
  // A sink that cannot open reports the error right after start; finish frees it without waiting
  // for a state change.
  if (sink->error() != QAudio::NoError) {
    lastError_ = sinkErrorText(sink->error());
    finish(sink);
  }
}

void QtAudioOutput::finish(QAudioSink* sink) {
  const auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  // A second call for the same sink finds nothing, so each sink is erased, stopped and deleted
  // once.
  if (it == sinks_.end()) return;
  sinks_.erase(it);
  sink->disconnect(this);
  sink->stop();
  // deleteLater rather than delete, since finish may run inside the sink's own stateChanged
  // signal.
  sink->deleteLater();
}

}  // namespace movarix
