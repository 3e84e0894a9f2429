/*
 * Builds the alarm tone once as an in-memory WAV file and plays it through the audio service, held
 * back by a 100 ms guard measured on the clock.
 */
#include "outlets/alarm.h"

#include <QtEndian>
#include <cmath>
#include <numbers>

#include "runtime/tolerance.h"

namespace movarix {
namespace {

constexpr int kSampleRate = 24000;
constexpr int kToneHz = 2000;
constexpr int kSamples = 859;
constexpr int kDataBytes = kSamples * 2;
// 12 bytes of RIFF header, 24 of fmt chunk, 12 of fact chunk and 8 of data chunk header make 56.
constexpr int kHeaderBytes = 56;
constexpr double kGuardMs = 100;

template <typename T>
void appendLittleEndian(QByteArray& out, T v) {
  char bytes[sizeof(T)];
  qToLittleEndian<T>(v, bytes);
  out.append(bytes, sizeof(T));
}

void appendU16(QByteArray& out, quint16 v) { appendLittleEndian(out, v); }
void appendU32(QByteArray& out, quint32 v) { appendLittleEndian(out, v); }

QByteArray makeAlarmSound() {
  QByteArray wav;
  wav.reserve(kHeaderBytes + kDataBytes);
  wav.append("RIFF");
  // The RIFF size counts everything after its own 8 bytes: 56 + 1718 - 8 = 1766.
  appendU32(wav, kHeaderBytes + kDataBytes - 8);
  wav.append("WAVE");
  wav.append("fmt ");
  appendU32(wav, 16);
  appendU16(wav, 1);  // PCM
  appendU16(wav, 1);  // mono
  appendU32(wav, kSampleRate);
  // Byte rate and, next, block alignment: two bytes per mono 16-bit sample.
  appendU32(wav, kSampleRate * 2);
  appendU16(wav, 2);
  appendU16(wav, 16);
  // A "fact" chunk is optional for PCM; the tone has always carried one with its frame count.
  wav.append("fact");
  appendU32(wav, 4);
  appendU32(wav, kSamples);
  wav.append("data");
  appendU32(wav, kDataBytes);
  for (int n = 0; n < kSamples; ++n) {
    const double sample = 0.8 * 32767 * std::sin(2 * std::numbers::pi * kToneHz * n / kSampleRate);
    // Cast through int16 first so that a negative sample keeps its two's-complement bit pattern in
    // the unsigned word.
    appendU16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(sample))));
  }
  return wav;
}

}  // namespace

const QByteArray& alarmSound() {
  static const QByteArray sound = makeAlarmSound();
  return sound;
}

bool playAlarm(bool enabled, std::int64_t lastAlarmMs, const Clock* clock, AudioOutput* audio) {
  if (clock == nullptr) return false;
  const std::int64_t now = clock->uptimeMs();
  // Formed in floating point: no overflow whatever lastAlarmMs holds.
  const double elapsed = static_cast<double>(now) - static_cast<double>(lastAlarmMs);
  // The guard is checked before enabled and audio, so a call that comes too soon returns false
  // even when the alarm is disabled.
  if (elapsed - kGuardMs < -kTolerance) return false;
  if (!enabled || audio == nullptr) return false;
  audio->playWavOnce(alarmSound());
  return true;
}

}  // namespace movarix
