// The pictures the page's viewers get: a camera's MJPEG over http:// gives its own JPEG bytes,
// unchanged; any other source gives the picture the preview shows, encoded once; and either
// only while someone watches.

#include "sources/picture_feed.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>

#include "picture/jpeg.h"
#include "sources/camera_gst.h"
#include "sources/video_device.h"
#include "support/fakes.h"
#include "support/real_video.h"

namespace movarix {
namespace {

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(PictureFeedSource, AnMjpegCameraGivesItsOwnBytesOnlyWhileWatched) {
  MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER();
  QTemporaryDir dir;
  const QString frames =
      test::makeJpegFrames(dir.path(), QStringLiteral("frames"), test::ballPattern(10));
  ASSERT_FALSE(frames.isEmpty()) << "gst-launch-1.0 could not make the test pictures";
  QSet<QByteArray> sent;
  for (const QString& name : QDir(frames).entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
    QFile f(QDir(frames).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    sent.insert(f.readAll());
  }
  ASSERT_EQ(sent.size(), 10);
  test::MjpegServer server;
  ASSERT_TRUE(server.start(frames, 0, 30));

  PictureFeed feed;
  GstCaptureSystem source(server.url());
  std::unique_ptr<CaptureDriver> driver = source.createDriver(1);
  ASSERT_TRUE(driver);
  driver->setPictureFeed(&feed);
  ASSERT_TRUE(driver->start());
  // Nobody watches: pictures come to the preview, none to the feed.
  int taken = 0;
  ASSERT_TRUE(test::waitFor([&] {
    if (!driver->takeFrame(QSize(336, 264)).isNull()) ++taken;
    driver->poll();
    return taken >= 3 || driver->failed();
  }));
  ASSERT_FALSE(driver->failed()) << driver->errorText().toStdString();
  EXPECT_TRUE(driver->feedsOwnPictures());
  EXPECT_EQ(feed.latest().number, 0u);

  // A viewer: each picture is the camera's bytes as sent, stamped when the reader split it.
  std::atomic<int> ready{0};
  const std::int64_t subscribedNs = steadyNowNs();
  const int key = feed.subscribe([&] { ++ready; });
  ASSERT_TRUE(test::waitFor([&] {
    driver->takeFrame(QSize(336, 264));
    return ready.load() >= 5;  // each after its picture became the latest
  }));
  const PictureFeed::Picture picture = feed.latest();
  EXPECT_TRUE(sent.contains(picture.jpeg)) << picture.jpeg.size() << " bytes";
  EXPECT_GE(picture.cameNs, subscribedNs);
  EXPECT_LE(picture.cameNs, steadyNowNs());
  EXPECT_GE(picture.number, 5u);
  // The bytes a viewer holds stay as they were while the reader reads on into its buffers.
  const QByteArray held = picture.jpeg;
  const QByteArray copy(held.constData(), held.size());
  ASSERT_TRUE(test::waitFor([&] {
    driver->takeFrame(QSize(336, 264));
    return feed.latest().number >= picture.number + 10;
  }));
  EXPECT_EQ(held, copy);

  // The last viewer gone, the feed is left alone again.
  // A picture whose handling began before may still be published; the second picture taken
  // after was stored after the first was taken, so anything begun before is done by then.
  feed.unsubscribe(key);
  const auto takePictures = [&](int n) {
    int got = 0;
    return test::waitFor([&] {
      if (!driver->takeFrame(QSize(336, 264)).isNull()) ++got;
      return got >= n;
    });
  };
  ASSERT_TRUE(takePictures(2));
  const std::uint64_t after = feed.latest().number;
  ASSERT_TRUE(takePictures(3));
  EXPECT_EQ(feed.latest().number, after);
  driver->stop();
}

TEST(PictureFeedSource, ASimulatedCameraGivesTheShownPictureEncodedOnlyWhileWatched) {
  test::FakeClock clock;
  SimulatedCaptureSystem cameras(clock);
  PictureFeed feed;
  VideoDevice video(&cameras, nullptr, &clock);
  video.resize(336, 264);
  video.setPictureFeed(&feed);
  video.setSource(1);
  const auto nextFrame = [&] {
    clock.advance(SimulatedCaptureSystem::kFrameMs);
    video.refresh();
  };
  for (int i = 0; i < 3; ++i) nextFrame();
  ASSERT_TRUE(video.isLive());
  EXPECT_EQ(feed.latest().number, 0u);

  const int key = feed.subscribe([] {});
  for (int i = 1; i <= 3; ++i) {
    nextFrame();
    EXPECT_EQ(feed.latest().number, std::uint64_t(i));
  }
  const QImage decoded = decodeJpeg(feed.latest().jpeg);
  ASSERT_EQ(decoded.size(), video.shownFrame().size());
  // JPEG at quality 75: near the shown picture, not equal to it.
  const QImage shown = video.shownFrame();
  for (const QPoint p : {QPoint(10, 10), QPoint(168, 132), QPoint(300, 250)}) {
    EXPECT_NEAR(qGray(decoded.pixel(p)), qGray(shown.pixel(p)), 24) << p.x() << "," << p.y();
  }
  EXPECT_GT(feed.latest().cameNs, 0);

  feed.unsubscribe(key);
  for (int i = 0; i < 3; ++i) nextFrame();
  EXPECT_EQ(feed.latest().number, 3u);
}

}  // namespace
}  // namespace movarix
