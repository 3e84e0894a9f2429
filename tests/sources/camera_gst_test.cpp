#include "sources/camera_gst.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "sources/address_text.h"
#include "sources/video_device.h"
#include "support/fakes.h"
#include "support/jpeg_bytes.h"
#include "support/real_video.h"

namespace movarix {
namespace {

// Real MJPEG video at 10 frames a second, decoded by the GStreamer source into the video
// control, on the control's own clock.
class GstSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    ballAvi_ = new QString(
        test::makeAvi(folder_->path(), QStringLiteral("ball.avi"), test::ballPattern(15)));
    ballFrames_ = new QString(
        test::makeJpegFrames(folder_->path(), QStringLiteral("frames"), test::ballPattern(20)));
  }
  static void TearDownTestSuite() {
    delete ballFrames_;
    delete ballAvi_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_FALSE(ballAvi_->isEmpty()) << "gst-launch-1.0 could not make the test video";
    ASSERT_FALSE(ballFrames_->isEmpty());
  }

  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString* ballAvi_ = nullptr;
  static inline QString* ballFrames_ = nullptr;
};

TEST_F(GstSourceTest, AFileLoopsAtThePreviewSize) {
  GstCaptureSystem source(*ballAvi_);
  VideoDevice video(&source);
  video.resize(336, 264);
  video.setSource(1);
  ASSERT_TRUE(video.setPreview(true, 60));
  ASSERT_TRUE(test::waitFor([&] { return video.isLive(); }));
  // Scaled and converted by the pipeline: painted as it comes.
  EXPECT_EQ(video.shownFrame().size(), QSize(336, 264));
  EXPECT_EQ(video.shownFrame().format(), QImage::Format_RGB32);
  // The clip is 15 frames (1.5 s): three rounds of it are frames that could only come from
  // the loop, played well after its end and past the 2 s silence limit. Counted as they come,
  // so a slow machine only takes longer; the source must stay live all along.
  constexpr int kFramesOfThreeRounds = 3 * 15;
  int changes = 0;
  qint64 key = video.shownFrame().cacheKey();
  bool lost = false;
  ASSERT_TRUE(test::waitFor(
      [&] {
        lost = lost || !video.isLive();
        if (video.shownFrame().cacheKey() != key) {
          key = video.shownFrame().cacheKey();
          ++changes;
        }
        return lost || changes > kFramesOfThreeRounds;
      },
      60000))
      << changes << " frames";
  EXPECT_FALSE(lost) << "after " << changes << " frames: " << video.sourceError().toStdString();
}

// A camera's HTTP stream plays at the first attempt, every time: the stream's type and the
// splitter that reads it go together, whatever the moment the stream starts. (When the type
// reached the decoder before the splitter was in place, most first attempts failed.)
TEST_F(GstSourceTest, AnHttpStreamPlaysAtTheFirstAttempt) {
  test::MjpegServer server;
  ASSERT_TRUE(server.start(*ballFrames_));
  GstCaptureSystem source(server.url());
  for (int attempt = 1; attempt <= 6; ++attempt) {
    SCOPED_TRACE(attempt);
    std::unique_ptr<CaptureDriver> driver = source.createDriver(1);
    ASSERT_TRUE(driver && driver->start());
    QImage frame;
    ASSERT_TRUE(test::waitFor([&] {
      frame = driver->takeFrame(QSize(336, 264));
      driver->poll();
      return !frame.isNull() || driver->failed();
    })) << "no frame and no failure";
    EXPECT_FALSE(driver->failed()) << driver->errorText().toStdString();
    EXPECT_EQ(frame.size(), QSize(336, 264));
  }
}

// A stream where every third picture is damaged (a start marker and garbage, or a header
// declaring 65535 x 65535) stays live: each damaged picture costs itself only, and the source
// never fails for them.
TEST_F(GstSourceTest, AStreamWithADamagedPictureInThreeStaysLive) {
  QTemporaryDir dir;
  const QStringList names =
      QDir(*ballFrames_).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
  ASSERT_GE(names.size(), 12);
  for (int i = 0; i < names.size(); ++i) {
    QFile in(QDir(*ballFrames_).filePath(names[i]));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    if (i % 3 == 2) {
      if (i % 2 == 0) {
        bytes = QByteArray("\xff\xd8", 2) + QByteArray(400, '1');
      } else {
        bytes = test::withDeclaredSize(bytes, 65535, 65535);
        ASSERT_FALSE(bytes.isEmpty());
      }
    }
    QFile out(dir.filePath(names[i]));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
  }
  test::MjpegServer server;
  ASSERT_TRUE(server.start(dir.path(), 0, 30));
  GstCaptureSystem source(server.url());
  std::unique_ptr<CaptureDriver> driver = source.createDriver(1);
  ASSERT_TRUE(driver && driver->start());
  int pictures = 0;
  ASSERT_TRUE(test::waitFor(
      [&] {
        if (!driver->takeFrame(QSize(336, 264)).isNull()) ++pictures;
        driver->poll();
        return pictures >= 30 || driver->failed();
      },
      30000))
      << pictures << " pictures";
  EXPECT_FALSE(driver->failed()) << driver->errorText().toStdString();
  EXPECT_GE(pictures, 30);
}

// Addresses that cannot play: the control keeps saying it is connecting, with the source's
// own words below, and keeps trying; nothing crashes.
TEST_F(GstSourceTest, BadAddressesGiveAStatusAndKeepTrying) {
  test::MjpegServer server;
  ASSERT_TRUE(server.start(*ballFrames_));
  const QString notVideo = folder_->filePath(QStringLiteral("notes.avi"));
  {
    QFile f(notVideo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are not the frames you are looking for\n");
  }
  // A camera whose every picture is damaged: JPEG by its type, not by its bytes.
  QTemporaryDir damaged;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    QFile f(damaged.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xFF\xD8 these are not the frames you are looking for either");
  }
  test::MjpegServer damagedServer;
  ASSERT_TRUE(damagedServer.start(damaged.path()));
  struct Case {
    const char* what;
    QString address;
  };
  const Case cases[] = {
      {"nothing listening", QStringLiteral("http://127.0.0.1:9/stream")},
      {"404", server.url(QStringLiteral("/missing"))},
      {"a file that is not video", notVideo},
      {"nothing listening over RTSP", QStringLiteral("rtsp://127.0.0.1:9/stream")},
      {"damaged pictures", damagedServer.url()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(GstCaptureSystem::addressProblem(c.address).isEmpty());
    GstCaptureSystem source(c.address);
    VideoDevice video(&source);
    video.resize(336, 264);
    video.setSource(1);
    ASSERT_TRUE(video.setPreview(true, 60));
    ASSERT_TRUE(test::waitFor([&] { return !video.sourceError().isEmpty(); }, 15000));
    EXPECT_EQ(video.state(), SourceState::Waiting);
    // The notice is painted: the centre row of the picture is not all black.
    const QImage painted = video.grab().toImage();
    bool lit = false;
    for (int x = 0; x < painted.width(); ++x) {
      lit = lit || qGray(painted.pixel(x, painted.height() / 2)) > 128;
    }
    EXPECT_TRUE(lit);
    std::printf("%s: %s\n", c.what, qPrintable(video.sourceError()));
  }
}

TEST(GstAddress, AddressesThatCanNeverPlay) {
  QTemporaryDir dir;
  struct Case {
    QString address;
    bool valid;
  };
  const Case cases[] = {
      {QStringLiteral("rtsp://127.0.0.1:8554/cam"), true},
      {QStringLiteral("http://127.0.0.1/stream.mjpg"), true},
      {QStringLiteral("https://example.invalid/cam"), true},
      {QStringLiteral("foo://127.0.0.1/cam"), false},
      {dir.filePath(QStringLiteral("missing.avi")), false},
      {QStringLiteral("file://") + dir.filePath(QStringLiteral("missing.avi")), false},
      {dir.path(), false},  // a folder
      {QString(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GstCaptureSystem::addressProblem(c.address).isEmpty(), c.valid)
        << c.address.toStdString();
  }
  // A mistyped scheme is named, the password never.
  const QString problem =
      GstCaptureSystem::addressProblem(QStringLiteral("htp://cam:s3cret@host/x"));
  EXPECT_TRUE(problem.contains(QStringLiteral("cam:***@host/x"))) << problem.toStdString();
  EXPECT_FALSE(problem.contains(QStringLiteral("s3cret")));
  EXPECT_EQ(GstCaptureSystem(QStringLiteral("http://cam:s3cret@host/x")).sourceNames(),
            QStringList{QStringLiteral("http://cam:***@host/x")});
}

// Every address the program prints or paints hides its password.
TEST(AddressText, ThePasswordNeverShows) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://camuser:secret@10.0.0.5:8080/video", "http://camuser:***@10.0.0.5:8080/video"},
      {"rtsp://admin:p%40ss@cam/stream", "rtsp://admin:***@cam/stream"},
      {"http://user@cam/stream", "http://user@cam/stream"},
      {"http://cam/stream", "http://cam/stream"},
      {"/home/me/clip.avi", "/home/me/clip.avi"},
      {"http://a:b@c/\x01", "http://a:***@c/%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownAddress(QString::fromUtf8(c.address)), QString::fromUtf8(c.shown)) << c.address;
  }
  // A library's own words that quote the address: as typed, decoded, or encoded again its own
  // way (upper-case hex, every byte, or none).
  const struct {
    const char* text;
    const char* address;
    const char* masked;
  } quoted[] = {
      {"cannot reach rtsp://admin:p%40ss@cam (p@ss)", "rtsp://admin:p%40ss@cam/stream",
       "cannot reach rtsp://admin:***@cam (***)"},
      {"GET rtsp://admin:p%2Fss@cam/s failed", "rtsp://admin:p%2fss@cam/s",
       "GET rtsp://admin:***@cam/s failed"},
      {"user admin, password p/ss", "rtsp://admin:p%2fss@cam/s", "user admin, password ***"},
      {"%70%2f%73%73 and %70%2F%73%73", "rtsp://admin:p%2fss@cam/s", "*** and ***"},
      {"p%2fs and p/s s", "rtsp://admin:p%2fss@cam/s", "p%2fs and p/s s"},
      {"100%25 and 100% and 100%2525", "https://a:100%25@cam/", "*** and *** and ***25"},
      {"no route", "http://cam/x", "no route"},
  };
  for (const auto& c : quoted) {
    EXPECT_EQ(withoutPassword(QString::fromUtf8(c.text), QString::fromUtf8(c.address)),
              QString::fromUtf8(c.masked))
        << c.text;
  }
}

// GStreamer's source element gets the address without its user information, and the user and
// password (decoded) through its own properties; https:// also gets the camera's certificate.
TEST(GstAddress, CredentialsGoBesideTheAddress) {
  const struct {
    const char* address;
    const char* certificate;
    const char* uri;
    const char* user;
    const char* password;
    const char* checkedAgainst;
  } cases[] = {
      {"rtsp://admin:p%2fss%20w%40rd@cam:554/stream?ch=1", "", "rtsp://cam:554/stream?ch=1",
       "admin", "p/ss w@rd", ""},
      {"https://u:s3cret@cam.example/video.mjpg", "/etc/cam.pem", "https://cam.example/video.mjpg",
       "u", "s3cret", "/etc/cam.pem"},
      {"https://cam.example/video.mjpg", "", "https://cam.example/video.mjpg", "", "", ""},
      {"rtsp://viewer@cam/s", "", "rtsp://cam/s", "viewer", "", ""},
      {"rtsp://a:b@cam/s", "/etc/cam.pem", "rtsp://cam/s", "a", "b", ""},  // https only
      {"rtsp://cam/s", "", "rtsp://cam/s", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const GstSourceSettings s = GstCaptureSystem::sourceSettings(QString::fromUtf8(c.address),
                                                                 QString::fromUtf8(c.certificate));
    EXPECT_EQ(s.uri, QString::fromUtf8(c.uri));
    EXPECT_EQ(s.user, QString::fromUtf8(c.user));
    EXPECT_EQ(s.password, QString::fromUtf8(c.password));
    EXPECT_EQ(s.certificate, QString::fromUtf8(c.checkedAgainst));
    EXPECT_FALSE(s.uri.contains(QLatin1Char('@')));
  }
  const GstSourceSettings file = GstCaptureSystem::sourceSettings(QStringLiteral("/a/b.avi"), {});
  EXPECT_EQ(file.uri, QStringLiteral("file:///a/b.avi"));
  EXPECT_TRUE(file.user.isEmpty() && file.password.isEmpty());
}

// Runs openssl with arguments in folder; false when it cannot or fails.
bool openssl(const QString& folder, const QStringList& arguments) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), arguments);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A camera over https:// with a certificate of its own (signed by a test authority the system
// does not know) that asks for Basic credentials: the check fails against the system's store
// and names sourceCertificate; against the authority named there it plays with the right
// credentials, given beside the address; a redirect is not followed; a wrong password never
// shows.
TEST_F(GstSourceTest, AnHttpsCameraIsCheckedAndGetsItsCredentialsBesideTheAddress) {
  MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER();
  QTemporaryDir dir;
  const QString folder = dir.path();
  if (!openssl(folder, {QStringLiteral("version")}))
    GTEST_SKIP() << "no openssl to make a certificate";
  QFile extensions(dir.filePath(QStringLiteral("leaf.cnf")));
  ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
  extensions.write(
      "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  extensions.close();
  ASSERT_TRUE(openssl(folder, QStringLiteral("req -x509 -newkey rsa:2048 -nodes -keyout ca.key "
                                             "-out ca.pem -days 2 -subj /CN=movarix-test-ca")
                                  .split(QLatin1Char(' '))));
  ASSERT_TRUE(openssl(folder, QStringLiteral("req -newkey rsa:2048 -nodes -keyout leaf.key -out "
                                             "leaf.csr -subj /CN=127.0.0.1")
                                  .split(QLatin1Char(' '))));
  ASSERT_TRUE(
      openssl(folder, QStringLiteral("x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key "
                                     "-CAcreateserial -out leaf.pem -days 2 -extfile leaf.cnf")
                          .split(QLatin1Char(' '))));
  QFile both(dir.filePath(QStringLiteral("server.pem")));
  ASSERT_TRUE(both.open(QIODevice::WriteOnly));
  for (const char* part : {"leaf.pem", "leaf.key"}) {
    QFile f(dir.filePath(QString::fromLatin1(part)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    both.write(f.readAll());
  }
  both.close();
  test::MjpegServer server;
  ASSERT_TRUE(server.start(
      *ballFrames_, 0, 10,
      {QStringLiteral("--tls"), both.fileName(), QStringLiteral("--user"), QStringLiteral("cam"),
       QStringLiteral("--password"), QStringLiteral("p/ss w@rd")}));
  const QString authority = dir.filePath(QStringLiteral("ca.pem"));
  const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
  const struct {
    const char* what;
    QString address;
    QString certificate;
    bool plays;
    const char* said;
  } cases[] = {
      {"against the system's store",
       QStringLiteral("https://cam:p%2fss%20w%40rd@") + host + "/stream",
       {},
       false,
       "sourceCertificate"},
      {"against its own authority",
       QStringLiteral("https://cam:p%2fss%20w%40rd@") + host + "/stream", authority, true, ""},
      {"a wrong password", QStringLiteral("https://cam:wr%2fong@") + host + "/stream", authority,
       false, "Unauthorized"},
      {"a redirect to another host name",
       QStringLiteral("https://cam:p%2fss%20w%40rd@") + host + "/moved", authority, false, "Found"},
      {"no certificate in the file",
       QStringLiteral("https://cam:p%2fss%20w%40rd@") + host + "/stream",
       dir.filePath(QStringLiteral("leaf.cnf")), false, "sourceCertificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GstCaptureSystem source(c.address, c.certificate);
    std::unique_ptr<CaptureDriver> driver = source.createDriver(1);
    ASSERT_TRUE(driver);
    QImage frame;
    if (driver->start()) {
      ASSERT_TRUE(test::waitFor(
          [&] {
            frame = driver->takeFrame(QSize(320, 240));
            driver->poll();
            return !frame.isNull() || driver->failed();
          },
          30000))
          << "no frame and no failure";
    }
    const QString error = driver->errorText();
    std::printf("https, %s: %s\n", c.what, qPrintable(error));
    EXPECT_EQ(!frame.isNull(), c.plays) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
    for (const char* spelling : {"wr/ong", "wr%2fong", "wr%2Fong", "p/ss", "w@rd", "p%2fss"}) {
      EXPECT_FALSE(error.contains(QLatin1String(spelling))) << error.toStdString();
    }
  }
}

#ifdef MOVARIX_RTSP_SERVER
// An RTSP camera that asks for a user and password gets them from the source element's
// properties: the right ones play, wrong ones fail with words that never show them, however
// GStreamer spells them.
TEST_F(GstSourceTest, AnRtspCameraGetsItsCredentialsBesideTheAddress) {
  test::RtspServer server;
  ASSERT_TRUE(server.start(QStringLiteral("mjpeg"), QStringLiteral("ball"), 0,
                           QStringLiteral("cam"), QStringLiteral("p/ss w@rd")));
  const QString at = QStringLiteral("@127.0.0.1:%1/stream").arg(server.port());
  const struct {
    const char* what;
    QString address;
    bool plays;
  } cases[] = {
      {"the right password", QStringLiteral("rtsp://cam:p%2fss%20w%40rd") + at, true},
      {"a wrong password", QStringLiteral("rtsp://cam:wr%2fong") + at, false},
      {"no password", QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(server.port()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GstCaptureSystem source(c.address);
    std::unique_ptr<CaptureDriver> driver = source.createDriver(1);
    ASSERT_TRUE(driver);
    QImage frame;
    if (driver->start()) {
      ASSERT_TRUE(test::waitFor(
          [&] {
            frame = driver->takeFrame(QSize(320, 240));
            driver->poll();
            return !frame.isNull() || driver->failed();
          },
          30000))
          << "no frame and no failure";
    }
    EXPECT_EQ(!frame.isNull(), c.plays) << driver->errorText().toStdString();
    EXPECT_EQ(driver->failed(), !c.plays);
    for (const char* spelling : {"wr/ong", "wr%2fong", "wr%2Fong", "p/ss", "w@rd"}) {
      EXPECT_FALSE(driver->errorText().contains(QLatin1String(spelling)))
          << driver->errorText().toStdString();
    }
  }
}
#endif

}  // namespace
}  // namespace movarix
