// A camera's JPEG frame made into the preview's 336 x 264 picture: by the program's preview
// decoder (libjpeg-turbo straight to 32-bit pixels, reduced when the camera is large, fitted
// by nearest neighbour), and by the GStreamer chain it replaces for such frames (jpegdec,
// videoconvert, videoscale into an appsink), one frame pushed and pulled at a time. Frames:
// 320 x 240 at 4:4:4 (what the side-by-side stream sends) and 1280 x 720 at 4:2:2 (a common
// webcam's MJPEG).

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <turbojpeg.h>

#include <QImage>
#include <QPainter>

#include "picture/jpeg.h"
#include "picture/picture_scale.h"
#include "qt_bench_main.h"
#include "support/jpeg_bytes.h"

namespace movarix {
namespace {

const QSize kPreview(336, 264);

QByteArray cameraFrame(QSize size, int subsampling) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(QColor(80, 96, 112));
  QPainter painter(&picture);
  painter.setBrush(Qt::white);
  painter.drawEllipse(
      QRect(size.width() / 3, size.height() / 3, size.width() / 5, size.width() / 5));
  painter.end();
  return test::jpegOf(picture, subsampling, 85);
}

QByteArray frameFor(const benchmark::State& state) {
  return state.range(0) == 0 ? cameraFrame({320, 240}, TJSAMP_444)
                             : cameraFrame({1280, 720}, TJSAMP_422);
}

void BM_PreviewJpegDecoder(benchmark::State& state) {
  const QByteArray frame = frameFor(state);
  JpegDecoder decoder;
  // The preview and the detector hold the two newest frames, as in the program.
  QImage held[2];
  std::size_t next = 0;
  for (auto _ : state) {
    QImage shown = decoder.decodeFitted(reinterpret_cast<const unsigned char*>(frame.constData()),
                                        static_cast<std::size_t>(frame.size()), kPreview);
    benchmark::DoNotOptimize(shown.constBits());
    held[next] = std::move(shown);
    next = 1 - next;
  }
}
BENCHMARK(BM_PreviewJpegDecoder)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A decoded camera picture fitted to the preview by nearest neighbour, into a ring of pictures
// as the decoder does: 320 x 240 enlarged (runs of pixels and repeated rows copied whole) and
// 640 x 360 (a 1280 x 720 camera halved by the decoder) reduced (each pixel picked).
void BM_FitToPreview(benchmark::State& state) {
  QImage picture(state.range(0) == 0 ? QSize(320, 240) : QSize(640, 360), QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) line[x] = qRgb(x, y, x ^ y);
  }
  PictureRing ring;
  QImage held[2];
  std::size_t next = 0;
  for (auto _ : state) {
    QImage shown = scaleNearest(picture, kPreview, &ring);
    benchmark::DoNotOptimize(shown.constBits());
    held[next] = std::move(shown);
    next = 1 - next;
  }
}
BENCHMARK(BM_FitToPreview)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PreviewGstChain(benchmark::State& state) {
  const QByteArray frame = frameFor(state);
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src caps=image/jpeg ! jpegdec ! videoconvert dither=0 ! "
      "videoscale method=0 add-borders=false ! "
      "video/x-raw,format=BGRx,width=336,height=264 ! appsink name=sink sync=false",
      &error);
  if (!pipeline) {
    state.SkipWithError(error ? error->message : "no pipeline");
    if (error) g_error_free(error);
    return;
  }
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (auto _ : state) {
    gst_app_src_push_buffer(GST_APP_SRC(source),
                            gst_buffer_new_memdup(frame.constData(), gsize(frame.size())));
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) {
      state.SkipWithError("no frame");
      break;
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}
// The chain decodes in its own streaming thread: wall time per frame is its time.
BENCHMARK(BM_PreviewGstChain)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movarix

int main(int argc, char** argv) { return movarix::bench::runQtBenchmarks(argc, argv); }
