#pragma once
// Real encoded video for tests, made at test time with GStreamer's own tools, a local HTTP
// MJPEG stream of it (tests/tools/mjpeg_server.py) and a local RTSP camera
// (tests/tools/rtsp_server.cpp), both on 127.0.0.1 only.

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#ifndef MOVARIX_SOURCE_DIR
#error "MOVARIX_SOURCE_DIR must name the source folder"
#endif

namespace movarix::test {

// After a test that streams over HTTP from the test server for seconds, the leak checker's
// tracer crashes at exit on a thread still alive whose dynamic TLS it misreads ("Tracer caught
// signal 11", glibc 2.36); the sanitizer build leaves those tests out, the normal build runs
// them. The reader's own tests (HttpStream.*) and the short HTTP cases run under it.
#if defined(__SANITIZE_ADDRESS__)
#define MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER() \
  GTEST_SKIP() << "the leak checker's tracer crashes at exit after an HTTP stream"
#else
#define MOVARIX_SKIP_HTTP_STREAMING_UNDER_SANITIZER() static_cast<void>(0)
#endif

// Runs gst-launch-1.0 with a pipeline description; true when it ended well.
inline bool gstLaunch(const QString& pipeline) {
  QProcess p;
  p.start(QStringLiteral("gst-launch-1.0"),
          QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline));
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// 320 x 240 at 10 frames a second: a ball moving over a still background, or a still picture.
inline QString ballPattern(int frames) {
  return QStringLiteral(
             "videotestsrc pattern=ball background-color=0xff506070 num-buffers=%1 ! "
             "video/x-raw,width=320,height=240,framerate=10/1 ! jpegenc")
      .arg(frames);
}
// (The colour-bar pattern itself is not still: one frame of it, repeated.)
inline QString stillPattern(int frames) {
  return QStringLiteral(
             "videotestsrc pattern=smpte num-buffers=1 ! "
             "video/x-raw,width=320,height=240,framerate=10/1 ! imagefreeze num-buffers=%1 ! "
             "jpegenc")
      .arg(frames);
}

// True when GStreamer has the element (an encoder that is not packaged everywhere, say).
inline bool gstHas(const char* element) {
  QProcess p;
  p.start(QStringLiteral("gst-inspect-1.0"), {QString::fromLatin1(element)});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// H.264 in MP4 (x264enc from GStreamer's "ugly" plugins); empty on failure.
inline QString makeMp4(const QString& folder, const QString& name, int frames) {
  const QString path = QDir(folder).filePath(name);
  const QString pipeline =
      QStringLiteral(
          "videotestsrc pattern=ball background-color=0xff506070 num-buffers=%1 ! "
          "video/x-raw,width=320,height=240,framerate=10/1 ! x264enc ! mp4mux ! filesink "
          "location=%2")
          .arg(frames)
          .arg(path);
  return gstLaunch(pipeline) ? path : QString();
}

// Starts a test server that prints "port N" once it listens; the port, or 0 on failure.
inline int startServer(QProcess& process, const QString& program, const QStringList& arguments) {
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return 0;
  QElapsedTimer t;
  t.start();
  while (!process.canReadLine() && t.elapsed() < 10000) process.waitForReadyRead(100);
  const QByteArray line = process.readLine().trimmed();
  return line.startsWith("port ") ? line.mid(5).toInt() : 0;
}

// MJPEG in AVI; empty on failure.
inline QString makeAvi(const QString& folder, const QString& name, const QString& pattern) {
  const QString path = QDir(folder).filePath(name);
  return gstLaunch(pattern + QStringLiteral(" ! avimux ! filesink location=") + path) ? path
                                                                                      : QString();
}

// Single JPEG files frame000.jpg, frame001.jpg, ... in a new subfolder; empty on failure.
inline QString makeJpegFrames(const QString& folder, const QString& name, const QString& pattern) {
  const QString dir = QDir(folder).filePath(name);
  QDir().mkpath(dir);
  return gstLaunch(pattern + QStringLiteral(" ! multifilesink location=") + dir +
                   QStringLiteral("/frame%03d.jpg"))
             ? dir
             : QString();
}

// The test MJPEG server as a child process; stopped when the object goes.
class MjpegServer {
 public:
  ~MjpegServer() { stop(); }

  // Starts serving the JPEG files of folder; port 0 picks a free one. False on failure.
  // options: more of the server's options (--tls PEM, --user NAME --password WORD).
  bool start(const QString& folder, int port = 0, int fps = 10, const QStringList& options = {}) {
    stop();
    process_ = std::make_unique<QProcess>();
    port_ =
        startServer(*process_, QStringLiteral("python3"),
                    QStringList{QStringLiteral(MOVARIX_SOURCE_DIR "/tests/tools/mjpeg_server.py"),
                                folder, QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--fps"), QString::number(fps)}
                        << options);
    return port_ > 0;
  }
  // Ends the server at once, as a crash or a pulled cable would.
  void stop() {
    if (!process_) return;
    freeze(false);
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
  }
  // Freezes the server: connections stay open and fall silent, as a hung camera's do.
  void freeze(bool frozen) {
    if (process_) ::kill(static_cast<pid_t>(process_->processId()), frozen ? SIGSTOP : SIGCONT);
  }
  int port() const { return port_; }
  QString url(const QString& path = QStringLiteral("/stream")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }

 private:
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

#ifdef MOVARIX_RTSP_SERVER
// The test RTSP camera as a child process; stopped when the object goes.
class RtspServer {
 public:
  ~RtspServer() { stop(); }

  // codec: "mjpeg" or "h264"; scene: "ball" or "still"; port 0 picks a free one. With a user,
  // only a client giving that user and password is served.
  bool start(const QString& codec, const QString& scene = QStringLiteral("ball"), int port = 0,
             const QString& user = {}, const QString& password = {}) {
    stop();
    process_ = std::make_unique<QProcess>();
    QStringList arguments{QStringLiteral("--port"),  QString::number(port),
                          QStringLiteral("--codec"), codec,
                          QStringLiteral("--scene"), scene};
    if (!user.isEmpty()) {
      arguments << QStringLiteral("--user") << user << QStringLiteral("--password") << password;
    }
    port_ = startServer(*process_, QStringLiteral(MOVARIX_RTSP_SERVER), arguments);
    return port_ > 0;
  }
  // Ends the server at once, as a crash or a pulled cable would.
  void stop() {
    if (!process_) return;
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
  }
  int port() const { return port_; }
  QString url() const { return QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(port_); }

 private:
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};
#endif

}  // namespace movarix::test
