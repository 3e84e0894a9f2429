#pragma once
// The alarm tone and its guard. User-interface thread only.

#include <QByteArray>
#include <cstdint>

#include "runtime/services.h"

namespace movarix {

// The alarm tone: a 1,774-byte WAV file (RIFF with "fmt ", "fact" and "data" chunks; PCM,
// mono, 24,000 samples per second, 16 bits) holding 859 samples of a 2,000 Hz sine at 0.8 of
// full scale, sample n = trunc(0.8 * 32767 * sin(2 pi 2000 n / 24000)): 35.8 ms. Made at the
// first call; the same bytes on every call.
const QByteArray& alarmSound();

// Plays the alarm tone once, asynchronously, when enabled and at least 100 ms have passed
// since lastAlarmMs (milliseconds of clock, 64-bit: the guard never wraps). Does not change
// lastAlarmMs: the caller records the end of its alarm. Returns true when the tone was
// handed to audio; false when the guard held it back, enabled is false, or audio (or clock)
// is null. The sound output itself skips the play silently when there is no device.
bool playAlarm(bool enabled, std::int64_t lastAlarmMs, const Clock* clock, AudioOutput* audio);

}  // namespace movarix
