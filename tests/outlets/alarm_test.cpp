/*
 * Checks the built-in alarm tone, the guard that decides whether to play it, the WAV reader and
 * the Qt output that plays it. The tone's bytes are read at fixed offsets of a RIFF/WAVE layout: a
 * 12-byte RIFF header, a 24-byte fmt chunk, a 12-byte fact chunk and the 8-byte data header, so
 * samples start at byte 56. playAlarm is driven with a fake clock and fake audio, and parsePcmWav
 * with the tone and with copies altered at single bytes. QtAudioOutput runs against the machine's
 * real device when there is one.
 */
#include "outlets/alarm.h"

#include <gtest/gtest.h>

#include <QAudioFormat>
#include <cstdint>
#include <string>

#include "runtime/audio_qt.h"
#include "support/bytes.h"
#include "support/fakes.h"

namespace movarix {
namespace {

// Reads the n-th 16-bit sample of the data chunk, which begins at byte 56; the unsigned read is
// cast to int16_t so that values above 32767 come back negative.
int sampleAt(const QByteArray& wav, int n) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(test::u16At(wav, 56 + 2 * n)));
}

TEST(AlarmSoundTest, WaveFileLayout) {
  const QByteArray& wav = alarmSound();
  // 1774 bytes is the 56-byte header plus 859 samples of 2 bytes (1718). The RIFF size at byte 4
  // counts all but its first 8 bytes (1774 - 8 = 1766). The byte rate 48000 is 24000 samples a
  // second times 2 bytes, and the fact chunk repeats the sample count 859.
  ASSERT_EQ(wav.size(), 1774);
  EXPECT_EQ(wav.mid(0, 4), QByteArray("RIFF"));
  EXPECT_EQ(test::u32At(wav, 4), 1766u);
  EXPECT_EQ(wav.mid(8, 4), QByteArray("WAVE"));
  EXPECT_EQ(wav.mid(12, 4), QByteArray("fmt "));
  EXPECT_EQ(test::u32At(wav, 16), 16u);
  EXPECT_EQ(test::u16At(wav, 20), 1);
  EXPECT_EQ(test::u16At(wav, 22), 1);
  EXPECT_EQ(test::u32At(wav, 24), 24000u);
  EXPECT_EQ(test::u32At(wav, 28), 48000u);
  EXPECT_EQ(test::u16At(wav, 32), 2);
  EXPECT_EQ(test::u16At(wav, 34), 16);
  EXPECT_EQ(wav.mid(36, 4), QByteArray("fact"));
  EXPECT_EQ(test::u32At(wav, 40), 4u);
  EXPECT_EQ(test::u32At(wav, 44), 859u);
  EXPECT_EQ(wav.mid(48, 4), QByteArray("data"));
  EXPECT_EQ(test::u32At(wav, 52), 1718u);
  EXPECT_EQ(&alarmSound(), &wav);  // made once
}

TEST(AlarmSoundTest, SineSamples) {
  const QByteArray& wav = alarmSound();
  // A sine of 12 samples a period, 30 degrees a step, reaching its peak 26213 at sample 3.
  const int first[] = {0, 13106, 22701, 26213, 22701, 13106, 0, -13106, -22701, -26213};
  for (int n = 0; n < 10; ++n) EXPECT_EQ(sampleAt(wav, n), first[n]) << n;
  // A period of 12 samples all the way, peak 26213, the last sample n = 858 (858 = 71 x 12 + 6).
  int peak = 0;
  for (int n = 0; n < 859; ++n) {
    ASSERT_EQ(sampleAt(wav, n), sampleAt(wav, n % 12)) << n;
    peak = std::max(peak, std::abs(sampleAt(wav, n)));
  }
  EXPECT_EQ(peak, 26213);
  EXPECT_EQ(sampleAt(wav, 858), 0);
  EXPECT_EQ(sampleAt(wav, 857), 13106);
}

// The tone plays only when enabled and at least 100 ms have passed since lastAlarmMs: 99 ms is
// refused, 100 ms plays, and a clock 50 ms behind the last alarm is refused. In the 30-day cases
// both times exceed 2^31 - 1 ms (30 days is 2,592,000,000 ms), and the same 50/100 ms answers are
// expected there.
TEST(PlayAlarmTest, HundredMillisecondGuard) {
  struct Case {
    const char* name;
    std::int64_t now, lastAlarmMs;
    bool enabled, played;
  };
  const std::int64_t days30 = 30LL * 24 * 3600 * 1000;  // beyond a signed 32-bit tick count
  const Case cases[] = {
      {"99 ms", 1'000'099, 1'000'000, true, false},
      {"100 ms", 1'000'100, 1'000'000, true, true},
      {"long ago", 5'000'000, 1'000'000, true, true},
      {"never alarmed", 1'000'000, 0, true, true},
      {"disabled", 5'000'000, 1'000'000, false, false},
      {"after 30 days, 50 ms", days30 + 50, days30, true, false},
      {"after 30 days, 100 ms", days30 + 100, days30, true, true},
      {"clock behind the last alarm", 1'000'000, 1'000'050, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock clock;
    clock.set(c.now);
    test::FakeAudio audio;
    EXPECT_EQ(playAlarm(c.enabled, c.lastAlarmMs, &clock, &audio), c.played);
    ASSERT_EQ(audio.played.size(), c.played ? 1u : 0u);
    if (c.played) {
      EXPECT_EQ(audio.played[0], alarmSound());
    }
  }
  test::FakeClock clock;
  EXPECT_FALSE(playAlarm(true, 0, &clock, nullptr));  // no sound service: nothing, no crash
}

TEST(PcmWavTest, ReadsTheAlarmTone) {
  QAudioFormat format;
  QByteArray samples;
  ASSERT_TRUE(parsePcmWav(alarmSound(), &format, &samples));
  EXPECT_EQ(format.sampleRate(), 24000);
  EXPECT_EQ(format.channelCount(), 1);
  EXPECT_EQ(format.sampleFormat(), QAudioFormat::Int16);
  EXPECT_EQ(samples, alarmSound().mid(56));
}

TEST(PcmWavTest, RefusesWhatIsNotPcm) {
  const QByteArray good = alarmSound();
  // Each copy changes one header byte. Byte 20 is the audio format (1 for PCM, 3 for float), 22
  // the channel count and 34 the bits per sample. dataFirst keeps the 12-byte RIFF header and goes
  // straight on to the data chunk at byte 48, leaving out fmt and fact.
  QByteArray floatFormat = good;
  floatFormat[20] = 3;
  QByteArray eightChannels = good;
  eightChannels[22] = 8;
  QByteArray twelveBits = good;
  twelveBits[34] = 12;
  QByteArray dataFirst = good.left(12) + good.mid(48);
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {{"empty", QByteArray()},
                        {"RIFF only", good.left(11)},
                        {"no data chunk", good.left(48)},
                        {"not WAVE", QByteArray("RIFF\0\0\0\0AVI ", 12) + good.mid(12)},
                        {"float", floatFormat},
                        {"8 channels", eightChannels},
                        {"12 bits", twelveBits},
                        {"data before fmt", dataFirst}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAudioFormat format;
    QByteArray samples;
    EXPECT_FALSE(parsePcmWav(c.bytes, &format, &samples));
  }
  // A data chunk that claims more than the file holds gives what is there.
  QAudioFormat format;
  QByteArray samples;
  // The first 100 bytes keep the 56-byte header and only 44 bytes of samples, while the data chunk
  // still claims 1718.
  ASSERT_TRUE(parsePcmWav(good.left(100), &format, &samples));
  EXPECT_EQ(samples.size(), 44);
}

// The real output on this machine: with a device the play ends and its sink is released;
// without one (a machine with no sound server) the play is skipped. Neither blocks.
TEST(QtAudioOutputTest, PlaysOnceAndReleasesTheSink) {
  QtAudioOutput audio;
  audio.playWavOnce(QByteArray("not a wave file"));
  EXPECT_EQ(audio.activePlays(), 0);
  EXPECT_FALSE(audio.lastError().isEmpty());
  // Two plays in a row, so with a device at least one is still active right after.
  audio.playWavOnce(alarmSound());
  audio.playWavOnce(alarmSound());
  RecordProperty("output_device", audio.hasDevice() ? "yes" : "no");
  if (!audio.hasDevice()) {
    EXPECT_EQ(audio.activePlays(), 0);
    EXPECT_EQ(audio.lastError(), QStringLiteral("no sound output device"));
    return;
  }
  EXPECT_GE(audio.activePlays(), 1);
  EXPECT_TRUE(test::waitFor([&] { return audio.activePlays() == 0; }));
  audio.playWavOnce(alarmSound());  // still playing when the output goes: released with it
}

}  // namespace
}  // namespace movarix
