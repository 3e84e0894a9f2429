#pragma once
// Sound output through Qt Multimedia: plays a PCM WAV file once on the default output device.
// User-interface thread only.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QMediaDevices>
#include <QObject>
#include <QString>
#include <vector>

#include "runtime/services.h"

class QAudioSink;

namespace movarix {

// The format and sample bytes of an uncompressed PCM WAV file (RIFF "WAVE" with a "fmt " chunk
// of format 1, 8, 16 or 32 bits, 1 or 2 channels, and a "data" chunk; other chunks are
// skipped). A data chunk longer than the file is cut to the bytes there are. False for
// anything else.
bool parsePcmWav(const QByteArray& wav, QAudioFormat* format, QByteArray* samples);

class QtAudioOutput : public QObject, public AudioOutput {
 public:
  // Looks up the default output device (the first Qt Multimedia call of a process is slow,
  // so this is done once, here) and follows later changes of the device list.
  explicit QtAudioOutput(QObject* parent = nullptr);
  ~QtAudioOutput() override;

  // Starts the sound and returns at once. Without an output device, or for bytes that are not
  // a PCM WAV file, nothing happens. Each play has its own sink, deleted when it has finished
  // or failed to open; plays may overlap.
  void playWavOnce(const QByteArray& wav) override;

  bool hasDevice() const { return !device_.isNull(); }
  // Why the latest play did not start or stopped early; empty while nothing has failed since
  // the latest play began. The program shows no sound error: a test or a caller can.
  const QString& lastError() const { return lastError_; }
  // Plays started and not yet finished.
  int activePlays() const { return static_cast<int>(sinks_.size()); }

 private:
  void finish(QAudioSink* sink);

  QMediaDevices devices_;
  QAudioDevice device_;
  std::vector<QAudioSink*> sinks_;  // children of this object
  QString lastError_;
};

}  // namespace movarix
