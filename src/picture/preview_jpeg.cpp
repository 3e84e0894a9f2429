/*
 * Decodes a JPEG frame to a Format_RGB32 picture of the preview's size. The header gives the
 * picture's size, and reductionFor picks the libjpeg-turbo scaling factor. When that factor
 * already gives the preview's size, the frame is decoded straight into a picture taken from
 * shown_; otherwise it goes into reduced_, which scaleNearest then fits to the preview. Each
 * failure sets error_ through fail and returns a null image.
 */
#include "picture/preview_jpeg.h"

#include <turbojpeg.h>

#include <QSysInfo>
#include <cstdint>
#include <limits>
#include <utility>

#include "picture/picture_scale.h"

namespace movarix {
namespace {

// RGB32 is 0xffRRGGBB in native byte order.
int rgb32PixelFormat() {
  // On a little-endian machine 0xffRRGGBB lies in memory as BB GG RR ff, which is BGRX; on a
  // big-endian one it is ff RR GG BB, which is XRGB.
  return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
}

}  // namespace

PreviewJpegDecoder::PreviewJpegDecoder() : handle_(tjInitDecompress()) {}

PreviewJpegDecoder::~PreviewJpegDecoder() {
  if (handle_) tjDestroy(handle_);
}

QImage PreviewJpegDecoder::fail(const QString& reason) {
  error_ = reason;
  return {};
}

// Among the library's factors that do not enlarge, keeps the one with the fewest pixels whose
// scaled size still covers the preview, and 1/1 stays when none covers it. For 1280 x 720 and a
// 336 x 264 preview, 3/8 gives 480 x 270 and wins, while 1/4 gives 320 x 180, which is too narrow.
std::pair<int, int> PreviewJpegDecoder::reductionFor(QSize picture, QSize preview) {
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  std::pair<int, int> best{1, 1};
  std::int64_t bestPixels = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num <= 0 || f.denom <= 0 || f.num > f.denom) continue;  // reductions only
    const int w = TJSCALED(picture.width(), f);
    const int h = TJSCALED(picture.height(), f);
    const std::int64_t pixels = std::int64_t{w} * h;
    if (w >= preview.width() && h >= preview.height() && pixels < bestPixels) {
      best = {f.num, f.denom};
      bestPixels = pixels;
    }
  }
  return best;
}

QImage PreviewJpegDecoder::decode(const unsigned char* data, std::size_t size, QSize preview) {
  if (!handle_) return fail(QString::fromUtf8(tjGetErrorStr2(nullptr)));
  if (preview.isEmpty()) return fail(QStringLiteral("no preview size"));
  // The library takes the length as unsigned long, so a larger size cannot be passed to it.
  if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max()) {
    return fail(QStringLiteral("an empty frame"));
  }
  const auto length = static_cast<unsigned long>(size);
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle_, data, length, &width, &height, &subsampling, &colourspace) !=
      0) {
    return fail(QString::fromUtf8(tjGetErrorStr2(handle_)));
  }
  if (width <= 0 || height <= 0) return fail(QStringLiteral("the frame gives no picture size"));
  if (std::int64_t{width} * height > kMaxJpegPixels) {
    return fail(QStringLiteral("a frame of %1 x %2 pixels is too large").arg(width).arg(height));
  }
  const auto [num, denom] = reductionFor(QSize(width, height), preview);
  const tjscalingfactor factor{num, denom};
  const QSize decoded(TJSCALED(width, factor), TJSCALED(height, factor));
  const bool fitted = decoded != preview;
  // A picture of the preview's size is handed on as it is, from the ring: the preview and the
  // detector keep it a while.
  QImage image = fitted ? std::move(reduced_) : shown_.take(decoded, QImage::Format_RGB32);
  if (image.size() != decoded || image.format() != QImage::Format_RGB32) {
    image = QImage(decoded, QImage::Format_RGB32);
  }
  if (image.isNull()) return fail(QStringLiteral("out of memory"));
  // The fast integer transform is as good as the eye needs for a preview; crafted progressive
  // bytes cannot keep the decoder busy for long.
  const int flags = TJFLAG_FASTDCT | TJFLAG_LIMITSCANS;
  // A warning still leaves a usable picture and counts as success; on an error the buffer goes
  // back to where it came from, for the next frame.
  if (tjDecompress2(handle_, data, length, image.bits(), decoded.width(),
                    static_cast<int>(image.bytesPerLine()), decoded.height(), rgb32PixelFormat(),
                    flags) != 0 &&
      tjGetErrorCode(handle_) != TJERR_WARNING) {
    QImage failed = fail(QString::fromUtf8(tjGetErrorStr2(handle_)));
    if (fitted) {
      reduced_ = std::move(image);
    } else {
      shown_.keep(image);
    }
    return failed;
  }
  error_.clear();
  if (!fitted) {
    shown_.keep(image);
    return image;
  }
  QImage shown = scaleNearest(image, preview, &shown_);
  reduced_ = std::move(image);
  return shown;
}

}  // namespace movarix
