// A scripted scene (tests/support/scene_catalogue.h) served as a live camera: MJPEG over HTTP
// on 127.0.0.1 only, multipart/x-mixed-replace at /stream, for the real program to watch.
// Every connection gets the scene from its first frame, paced at the frame rate; after the
// scene's end the last picture is sent again and again, as a camera facing a still room whose
// picture does not change at all.
//
// usage: scene-stream --scene NAME [--fps N] [--port N]
//          prints "port N" once it listens, then serves until it is killed
//        scene-stream --scene NAME [--fps N] --judge FILE
//          reads alarm times (seconds from the stream's first frame, one a line) and prints
//          what they make of the scene, as columns: stretches of motion caught, the first
//          one's delay, the longest stretch of motion without an alarm, the one-second bins
//          wholly in motion that hold an alarm, alarm episodes, those that started while
//          nothing moved, the quiet one-second bins (touching no motion) that hold an alarm,
//          the same from 10 s on, alarms in all
//        scene-stream --list
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "picture/jpeg.h"
#include "support/scene_catalogue.h"

namespace {

using movarix::test::NamedScene;
using movarix::test::SceneGenerator;
using movarix::test::SceneMover;

constexpr double kWarmUp = 2.0;      // alarms this soon are the detector starting, not the scene
constexpr double kEpisodeGap = 1.0;  // alarms closer than this are one episode
constexpr double kAlignment = 0.3;   // the recording starts up to this long after the stream
constexpr double kLearnt = 10.0;     // a detector has learnt a stirring room by then

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the request up to its blank line; false when the peer went or sent too much.
bool readRequest(int fd) {
  QByteArray request;
  char buffer[1024];
  while (!request.contains("\r\n\r\n")) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || request.size() > 65536) return false;
    request.append(buffer, static_cast<qsizetype>(n));
  }
  return true;
}

void serve(int fd, const std::vector<QByteArray>& frames, double fps) {
  if (!readRequest(fd)) return;
  const char header[] =
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  if (!sendAll(fd, header, sizeof header - 1)) return;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0;; ++k) {
    const QByteArray& jpeg = frames[std::min(k, frames.size() - 1)];
    const QByteArray part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
    if (!sendAll(fd, part.constData(), static_cast<std::size_t>(part.size()))) return;
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(k + 1) / fps)));
  }
}

int runServer(const NamedScene& named, double fps, int port) {
  const SceneGenerator scene(named.scene);
  movarix::JpegEncoder encoder;
  encoder.startSession();
  std::vector<QByteArray> frames;
  const auto count = static_cast<std::int64_t>(std::ceil(named.seconds * fps)) + 1;
  for (std::int64_t k = 0; k < count; ++k) {
    QByteArray jpeg;
    if (!encoder.encode(scene.frame(k, fps), jpeg)) {
      std::fprintf(stderr, "frame %lld could not be encoded\n", static_cast<long long>(k));
      return 1;
    }
    frames.push_back(std::move(jpeg));
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("scene-stream");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // One viewer at a time, each from the scene's start.
    serve(fd, frames, fps);
    ::close(fd);
  }
}

// A stretch of one mover's motion in the picture: from `from` until it stops or leaves.
struct Motion {
  double from;
  double to;
  // Recorded times may run up to kAlignment behind the stream's: an alarm belongs to the
  // motion from that much before it.
  bool covers(double t) const { return t >= from - kAlignment && t <= to + kAlignment; }
};

// A camera covered, dazzled or turned is due its alarm within this long, like a mover.
constexpr double kTamperDue = 0.5;

std::vector<Motion> motionsOf(const SceneGenerator& g, double seconds) {
  std::vector<Motion> motions;
  // The tampering counts as a stretch of motion until its alarm is due: an alarm episode that
  // starts later, while the tampered picture stays, is a false one.
  if (const double at = g.tamperedAt(); at <= seconds) {
    motions.push_back({at, std::min(seconds, at + kTamperDue)});
  }
  constexpr double kStep = 0.01;
  for (const SceneMover& m : g.scene().movers) {
    bool was = false;
    for (double t = 0; t <= seconds; t += kStep) {
      const bool now = g.moving(m, t);
      if (now && !was) motions.push_back({t, seconds});
      if (!now && was) motions.back().to = t;
      was = now;
    }
  }
  return motions;
}

int judge(const NamedScene& named, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "%s: cannot be read\n", qPrintable(path));
    return 1;
  }
  std::vector<double> alarms;
  // Read whole: a pipe is at its end until its first bytes come.
  for (const QByteArray& line : file.readAll().split('\n')) {
    bool ok = false;
    const double t = line.trimmed().toDouble(&ok);
    if (ok && t >= kWarmUp && t <= named.seconds) alarms.push_back(t);
  }
  std::sort(alarms.begin(), alarms.end());
  const SceneGenerator g(named.scene);
  const std::vector<Motion> motions = motionsOf(g, named.seconds);
  const auto during = [&](double t) {
    return std::any_of(motions.begin(), motions.end(),
                       [t](const Motion& m) { return m.covers(t); });
  };
  int caught = 0;
  double firstDelay = std::numeric_limits<double>::quiet_NaN();
  double longestGap = 0;
  for (const Motion& m : motions) {
    double last = m.from;
    bool seen = false;
    for (const double t : alarms) {
      if (!m.covers(t)) continue;
      if (!seen && &m == &motions.front()) firstDelay = std::max(0.0, t - m.from);
      seen = true;
      longestGap = std::max(longestGap, t - last);
      last = std::max(last, t);
    }
    longestGap = std::max(longestGap, m.to - last);
    if (seen) ++caught;
  }
  int episodes = 0;
  int falseEpisodes = 0;
  double previous = -1;
  for (const double t : alarms) {
    if (previous < 0 || t - previous > kEpisodeGap) {
      ++episodes;
      if (!during(t)) ++falseEpisodes;
    }
    previous = t;
  }
  // One-second bins from the warm-up on: those wholly within motion, and those that hold
  // an alarm; the quiet ones touch no motion at all. An alarm that began before a quiet
  // stretch and never ends begins no episode there, yet fills its bins.
  const auto hasAlarm = [&](double from, double to) {
    return std::any_of(alarms.begin(), alarms.end(), [&](double t) { return t >= from && t < to; });
  };
  const auto within = [&](double from, double to) {
    return std::any_of(motions.begin(), motions.end(),
                       [&](const Motion& m) { return m.from <= from && m.to >= to; });
  };
  const auto touches = [&](double from, double to) {
    return std::any_of(motions.begin(), motions.end(), [&](const Motion& m) {
      return m.from - kAlignment < to && m.to + kAlignment > from;
    });
  };
  int motionBins = 0;
  int motionAlarmed = 0;
  int quietBins = 0;
  int quietAlarmed = 0;
  int lateQuietBins = 0;
  int lateQuietAlarmed = 0;
  for (double from = kWarmUp; from + 1 <= named.seconds + 1e-9; from += 1) {
    const bool alarmed = hasAlarm(from, from + 1);
    if (within(from, from + 1)) {
      ++motionBins;
      motionAlarmed += alarmed;
    } else if (!touches(from, from + 1)) {
      ++quietBins;
      quietAlarmed += alarmed;
      if (from >= kLearnt) {
        ++lateQuietBins;
        lateQuietAlarmed += alarmed;
      }
    }
  }
  const double minutes = (named.seconds - kWarmUp) / 60.0;
  const auto ratio = [](int part, int whole) {
    return whole ? std::to_string(part) + "/" + std::to_string(whole) : std::string("-");
  };
  // Columns of the scene table (bench/scene_table.sh).
  std::printf("%d/%zu | %s | %s | %s | %d | %d (%.1f a minute) | %s | %s | %zu\n", caught,
              motions.size(),
              std::isnan(firstDelay) ? "-" : qPrintable(QString::number(firstDelay, 'f', 2) + " s"),
              motions.empty() ? "-" : qPrintable(QString::number(longestGap, 'f', 1) + " s"),
              ratio(motionAlarmed, motionBins).c_str(), episodes, falseEpisodes,
              falseEpisodes / minutes, ratio(quietAlarmed, quietBins).c_str(),
              ratio(lateQuietAlarmed, lateQuietBins).c_str(), alarms.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QString name;
  QString judgeFile;
  double fps = 30;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    const QString value = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
    if (arg == QLatin1String("--list")) {
      for (const QString& n : movarix::test::sceneNames()) {
        std::printf("%s %.1f\n", qPrintable(n), movarix::test::namedScene(n)->seconds);
      }
      return 0;
    }
    if (arg == QLatin1String("--scene"))
      name = value;
    else if (arg == QLatin1String("--fps"))
      fps = value.toDouble();
    else if (arg == QLatin1String("--port"))
      port = value.toInt();
    else if (arg == QLatin1String("--judge"))
      judgeFile = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
    ++i;
  }
  const std::optional<NamedScene> scene = movarix::test::namedScene(name);
  if (!scene || !(fps > 0 && fps <= 120)) {
    std::fprintf(stderr,
                 "usage: scene-stream --scene NAME [--fps N] [--port N] "
                 "[--judge FILE] | --list\n");
    return 2;
  }
  return judgeFile.isEmpty() ? runServer(*scene, fps, port) : judge(*scene, judgeFile);
}
