// A recording with a size limit over many thousand rows: the file stops growing at the limit,
// and the player opened afterwards starts at the oldest row kept, as record 1.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <random>

#include "picture/jpeg.h"
#include "playback/playback_window.h"
#include "playback_support.h"
#include "recording/recording_control.h"
#include "recording/recording_store.h"

namespace movarix {
namespace {

// A 24-bit BMP of the preview's size whose JPEG takes some 10 to 20 KB: smooth bands with a
// noisy patch, different for each seed.
QByteArray textureBmp(unsigned seed) {
  QImage image(337, 265, QImage::Format_RGB888);
  std::mt19937 random(seed);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const bool noisy = x > 100 && x < 190 && y > 80 && y < 170;
      const int v = noisy ? int(random() % 256) : (x + y + int(seed) * 40) % 256;
      image.setPixelColor(x, y, QColor(v, (v * 3) % 256, 255 - v));
    }
  }
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return bmp;
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

TEST(RetentionPlayerTest, FileStaysAtTheSizeLimitAndThePlayerStartsAtTheOldestRowKept) {
  test::PlayerWorld world;
  JpegEncoder encoder;
  encoder.startSession();
  world.dbPath = world.runDir.filePath(QStringLiteral("录像.edb"));
  ASSERT_TRUE(world.database.create(world.dbPath, recordingSchema()));

  constexpr std::int64_t kCap = 1024 * 1024;
  RecordingControl control(world.database, world.clock, encoder);
  control.setDatabasePath(world.dbPath);
  control.setRetention(0, kCap);
  control.expectFirstFrame();
  ASSERT_FALSE(control.click(QString::fromUtf8(RecordingControl::kStartCaption), "0").hasMessage());

  std::vector<QImage> frames;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    frames.push_back(
        QImage::fromData(textureBmp(seed), "BMP").convertToFormat(QImage::Format_RGB32));
  }
  QByteArray jpeg;
  ASSERT_TRUE(encoder.encode(frames[0], jpeg));
  ASSERT_GE(jpeg.size(), 8 * 1024);
  ASSERT_LE(jpeg.size(), 24 * 1024);

  // Ten detection ticks a second, one alarm in three; the recording-time timer every second.
  constexpr int kRows = 6000;
  std::vector<QString> durations;  // of row k at k - 1
  qint64 sizeAtHalf = 0;
  std::int64_t largestUsedLater = 0;
  for (int k = 1; k <= kRows; ++k) {
    world.clock.advance(100);
    durations.push_back(numberText(control.elapsedSeconds()));
    const QImage& frame = frames[size_t(k) % frames.size()];
    RecordingView view = k == 1       ? control.recordFirstFrame(frame)
                         : k % 3 == 0 ? control.recordAlarmTick(frame)
                                      : control.recordQuietTick();
    ASSERT_FALSE(view.hasMessage()) << k << ": " << view.message.toStdString();
    if (k % 10 == 0) {
      view = control.timerTick();
      ASSERT_FALSE(view.hasMessage()) << view.message.toStdString();
      ASSERT_TRUE(control.recording());
      if (k > kRows / 4) largestUsedLater = std::max(largestUsedLater, world.database.usedBytes());
    }
    if (k == kRows / 2) sizeAtHalf = fileSize(world.dbPath);
  }
  const qint64 sizeAtEnd = fileSize(world.dbPath);
  const qint64 walAtEnd = fileSize(world.dbPath + QStringLiteral("-wal"));
  std::printf(
      "2000 alarm rows of %lld bytes: file %lld bytes at half, %lld at the end, WAL %lld;"
      " largest use after warm-up %lld\n",
      static_cast<long long>(jpeg.size()), static_cast<long long>(sizeAtHalf),
      static_cast<long long>(sizeAtEnd), static_cast<long long>(walAtEnd),
      static_cast<long long>(largestUsedLater));
  // Without the limit the pictures alone would take 2000 x jpeg.size() (over 16 MB). With it,
  // the records take the limit plus at most the ten rows of one second, and the file holds
  // those and the pages freed since the last deletion.
  EXPECT_LE(largestUsedLater, kCap + 10 * 24 * 1024);
  EXPECT_LE(sizeAtEnd, kCap + 256 * 1024);
  EXPECT_LE(sizeAtEnd, sizeAtHalf + 64 * 1024);  // not growing
  // The WAL beside it is bounded by the checkpoints, whatever the limit: at most the frames at
  // which the writer copies it back by itself (10,000 pages of 512 bytes, with frame headers),
  // and the commit that crossed them.
  EXPECT_LE(walAtEnd, 10000 * (512 + 24) + 512 * 1024);
  control.stop();
  EXPECT_LE(fileSize(world.dbPath), kCap + 256 * 1024);  // the WAL folded in

  // The player, opened afterwards, counts the rows kept and shows the oldest of them first.
  PlaybackWindow player(world.links(), [] {});
  player.preparePlayback();
  const int kept = world.playback.recordCount;
  ASSERT_GT(kept, 100);
  ASSERT_LT(kept, kRows);
  player.playNextRow();
  EXPECT_EQ(world.playback.recordNo, 1);
  EXPECT_TRUE(
      player.windowTitle().endsWith(QStringLiteral("按空格暂停") + durations[size_t(kRows - kept)]))
      << player.windowTitle().toStdString() << " " << kept;
  // The last record is the last row written.
  world.database.goTo(kept);
  EXPECT_EQ(world.database.readField(kDurationField).text, durations.back());
}

}  // namespace
}  // namespace movarix
