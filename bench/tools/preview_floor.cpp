// The floor under the program's CPU on a stream: what it cannot do without. The preview
// decodes a camera picture at most once per 60 ms refresh (every picture of a slower stream),
// each at the reduction and fit the program uses for its 336 x 264 camera control, and the
// detector compares ten pictures a second. This measures both on the stream's own pictures, in
// CPU time of this thread, and prints them with their sum a minute; bench/cpu_vs_peer.sh adds
// what showing costs (the yardstick it runs) and divides the program's CPU by the total.
//
// usage: preview_floor FOLDER FPS   (FOLDER: the stream's .jpg pictures)
#include <time.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSize>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "capture/detection.h"
#include "picture/jpeg.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of `rounds` timings of `work` over every picture, a picture's share of it.
template <typename Work>
double medianPerPicture(std::size_t pictures, int rounds, Work work) {
  std::vector<double> each;
  for (int r = 0; r < rounds; ++r) {
    const double start = threadSeconds();
    for (std::size_t i = 0; i < pictures; ++i) work(i);
    each.push_back((threadSeconds() - start) / static_cast<double>(pictures));
  }
  std::nth_element(each.begin(), each.begin() + rounds / 2, each.end());
  return each[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preview_floor FOLDER FPS\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const double fps = QString::fromLocal8Bit(argv[2]).toDouble();
  std::vector<QByteArray> jpegs;
  for (const QString& name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (file.open(QIODevice::ReadOnly)) jpegs.push_back(file.readAll());
  }
  if (jpegs.empty() || !(fps > 0)) {
    std::fprintf(stderr, "no .jpg pictures in %s, or no frame rate\n", argv[1]);
    return 1;
  }
  const QSize control(336, 264);
  movarix::JpegDecoder decoder;
  std::vector<QImage> shown(jpegs.size());
  const auto decode = [&](std::size_t i) {
    shown[i] = decoder.decodeFitted(reinterpret_cast<const unsigned char*>(jpegs[i].constData()),
                                    static_cast<std::size_t>(jpegs[i].size()), control);
  };
  medianPerPicture(jpegs.size(), 1, decode);  // warm
  const double decodeSeconds = medianPerPicture(jpegs.size(), 7, decode);
  if (shown.front().isNull()) {
    std::fprintf(stderr, "the pictures do not decode: %s\n", qPrintable(decoder.errorText()));
    return 1;
  }

  // Each tick compares the camera control as painted (with its black column and row) with the
  // previous tick's, at the default sampling steps and sliders.
  movarix::DetectionState state;
  state.sampleStepX = state.sampleStepY = 2;
  state.prevFrame.createBlank(control.width() + 1, control.height() + 1, 24);
  movarix::DetectorFrame frame;
  std::uint64_t frames = 0;  // each picture is a new frame of the source
  const auto compare = [&](std::size_t i) {
    frame.setPainted(shown[i], control.width() + 1, control.height() + 1);
    movarix::runDetector(frame, ++frames, control, 50, 300, state);
  };
  medianPerPicture(shown.size(), 1, compare);
  const double compareSeconds = medianPerPicture(shown.size(), 7, compare);

  const double decodesPerSecond = std::min(fps, 1000.0 / 60.0);
  const double perMinute = 60 * (decodesPerSecond * decodeSeconds + 10 * compareSeconds);
  const auto reduction = movarix::JpegDecoder::reductionFor(
      movarix::JpegDecoder().pictureSize(jpegs.front()).value_or(QSize()), control);
  std::printf(
      "floor without showing: %.3f CPU s/min (decode at %d/%d: %.0f us x %.1f a second; "
      "compare: %.0f us x 10 a second)\n",
      perMinute, reduction.first, reduction.second, decodeSeconds * 1e6, decodesPerSecond,
      compareSeconds * 1e6);
  return 0;
}
