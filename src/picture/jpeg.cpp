#include "picture/jpeg.h"

#include <turbojpeg.h>

#include <QSysInfo>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "picture/pixel_bitmap.h"

namespace movarix {
namespace {

// libjpeg's own default quality (jpeg_set_defaults uses 75): the frames are stored with the
// encoder's ordinary settings, 4:2:0 chroma subsampling as its defaults have it.
constexpr int kQuality = 75;
constexpr int kSubsampling = TJSAMP_420;

// RGB32 is 0xffRRGGBB in native byte order: the codec reads and writes it as it lies in memory.
int rgb32PixelFormat() {
  return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
}

struct BufferDeleter {
  void operator()(unsigned char* b) const { tjFree(b); }
};
using Buffer = std::unique_ptr<unsigned char, BufferDeleter>;

// Reports a failure: the reason goes to error when the caller asked for it.
bool fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

// TurboJPEG keeps the text of its latest error on the handle (or globally for a handle that
// could not be made); it is copied at once, before the next call overwrites it.
QString codecError(void* handle) { return QString::fromUtf8(tjGetErrorStr2(handle)); }

// The codec's name for the pixels of a picture it can read as they lie; -1 for formats that are
// converted to RGB32 first.
int pixelFormatOf(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
      return rgb32PixelFormat();
    case QImage::Format_RGB888:
      return TJPF_RGB;
    case QImage::Format_BGR888:
      return TJPF_BGR;
    default:
      return -1;
  }
}

// A bitmap as a picture: 24-bit rows (blue, green, red) copied as they are, other depths through
// the colour of each pixel (0x00BBGGRR) as RGB32.
QImage imageOf(const PixelBitmap& bitmap) {
  if (bitmap.bitDepth() == 24) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_BGR888);
    if (image.isNull()) return image;
    const std::size_t rowBytes = std::size_t(bitmap.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
      std::memcpy(image.scanLine(y), bitmap.row24(y), rowBytes);
    return image;
  }
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < image.height(); ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const std::uint32_t c = bitmap.getPixel(x, y);
      out[x] = qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
    }
  }
  return image;
}

}  // namespace

// ---- encoding

JpegEncoder::~JpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

bool JpegEncoder::encode(const QImage& picture, QByteArray& jpeg, QString* error) {
  if (picture.isNull()) return fail(error, QStringLiteral("no picture"));
  if (!sessionOpen_) return fail(error, QStringLiteral("imaging session not open"));
  if (!jpegSizeAllowed(picture.width(), picture.height())) {
    return fail(error, QStringLiteral("picture size not allowed"));
  }
  // A captured frame (RGB32) and packed 24-bit pictures are read in place; others converted.
  int format = pixelFormatOf(picture.format());
  const QImage pixels = format >= 0 ? picture : picture.convertToFormat(QImage::Format_RGB32);
  if (pixels.isNull()) return fail(error, QStringLiteral("out of memory"));
  if (format < 0) format = rgb32PixelFormat();
  if (!handle_) handle_ = tjInitCompress();
  if (!handle_) return fail(error, codecError(nullptr));
  unsigned char* raw = nullptr;  // TurboJPEG allocates the output to fit
  unsigned long size = 0;
  const int rc = tjCompress2(handle_, pixels.constBits(), pixels.width(),
                             static_cast<int>(pixels.bytesPerLine()), pixels.height(), format, &raw,
                             &size, kSubsampling, kQuality, 0);
  Buffer output(raw);
  if (rc != 0) {
    const QString why = codecError(handle_);
    tjDestroy(handle_);
    handle_ = nullptr;
    return fail(error, why);
  }
  if (!output || size == 0 || size > static_cast<unsigned long>(INT_MAX)) {
    return fail(error, QStringLiteral("no output"));
  }
  jpeg = QByteArray(reinterpret_cast<const char*>(output.get()), qsizetype(size));
  return true;
}

bool JpegEncoder::encodeBmp(const QByteArray& bmp, QByteArray& jpeg, QString* error) {
  if (bmp.isEmpty()) return fail(error, QStringLiteral("no picture"));
  if (!sessionOpen_) return fail(error, QStringLiteral("imaging session not open"));
  PixelBitmap bitmap;
  if (!bitmap.loadBmp(bmp)) return fail(error, QStringLiteral("not a readable BMP"));
  if (!jpegSizeAllowed(bitmap.width(), bitmap.height())) {
    return fail(error, QStringLiteral("picture size not allowed"));
  }
  const QImage image = imageOf(bitmap);
  bitmap.clear();
  if (image.isNull()) return fail(error, QStringLiteral("out of memory"));
  return encode(image, jpeg, error);
}

// ---- decoding

JpegDecoder::~JpegDecoder() { dropHandle(); }

void JpegDecoder::dropHandle() {
  if (handle_) tjDestroy(handle_);
  handle_ = nullptr;
}

bool JpegDecoder::ready() {
  if (!handle_) handle_ = tjInitDecompress();
  return handle_ != nullptr;
}

QImage JpegDecoder::fail(const QString& reason) {
  error_ = reason;
  return {};
}

std::optional<JpegDecoder::Header> JpegDecoder::readHeader(const unsigned char* data,
                                                           unsigned long size) {
  if (!ready()) {
    error_ = codecError(nullptr);
    return std::nullopt;
  }
  Header header;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle_, data, size, &header.width, &header.height, &subsampling,
                          &colourspace) != 0) {
    error_ = codecError(handle_);
    dropHandle();
    return std::nullopt;
  }
  if (header.width <= 0 || header.height <= 0) {
    error_ = QStringLiteral("the picture gives no size");
    return std::nullopt;
  }
  return header;
}

std::optional<QSize> JpegDecoder::pictureSize(const QByteArray& jpeg) {
  if (jpeg.isEmpty()) return std::nullopt;
  const std::optional<Header> header =
      readHeader(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
  if (!header || !jpegSizeAllowed(header->width, header->height)) return std::nullopt;
  return QSize(header->width, header->height);
}

QImage JpegDecoder::decode(const QByteArray& jpeg, QString* error) {
  const auto failed = [&](const QString& reason) {
    if (error) *error = reason;
    error_ = reason;
    return QImage();
  };
  if (jpeg.isEmpty()) return failed(QStringLiteral("no picture"));
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const auto size = static_cast<unsigned long>(jpeg.size());
  const std::optional<Header> header = readHeader(data, size);
  if (!header) return failed(error_);
  if (!jpegSizeAllowed(header->width, header->height)) {
    return failed(QStringLiteral("picture size not allowed"));
  }
  QImage image(header->width, header->height, QImage::Format_RGB32);
  if (image.isNull()) return failed(QStringLiteral("out of memory"));
  // Any warning (a truncated file among them) counts as a failure and stops the decoder at
  // once; progressive files are limited in their number of scans so that crafted bytes
  // cannot keep the decoder busy.
  if (tjDecompress2(handle_, data, size, image.bits(), header->width,
                    static_cast<int>(image.bytesPerLine()), header->height, rgb32PixelFormat(),
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    const QString why = codecError(handle_);
    dropHandle();
    return failed(why);
  }
  error_.clear();
  return image;
}

// Only the halvings: libjpeg-turbo (2.1) has SIMD inverse transforms for 1/2, 1/4 and 1/8 and
// plain C ones for the other eighths, which cost more than the pixels they save. Measured on
// one decoder, median of 200 decodes: 640 x 480 at 5/8 took 795 us and at full size 388 us;
// 1280 x 720 (4:2:2) at 3/8 took 1461 us and at 1/2 1210 us.
std::pair<int, int> JpegDecoder::reductionFor(QSize picture, QSize preview) {
  std::pair<int, int> best{1, 1};
  for (const int denominator : {2, 4, 8}) {
    const tjscalingfactor f{1, denominator};
    if (TJSCALED(picture.width(), f) < preview.width() ||
        TJSCALED(picture.height(), f) < preview.height()) {
      break;
    }
    best = {1, denominator};
  }
  return best;
}

QImage JpegDecoder::decodeFitted(const unsigned char* data, std::size_t size, QSize preview) {
  if (preview.isEmpty()) return fail(QStringLiteral("no preview size"));
  if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max()) {
    return fail(QStringLiteral("an empty frame"));
  }
  const auto length = static_cast<unsigned long>(size);
  const std::optional<Header> header = readHeader(data, length);
  if (!header) return {};
  const int width = header->width;
  const int height = header->height;
  if (!jpegSizeAllowed(width, height)) {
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
  const bool decodedWell = tjDecompress2(handle_, data, length, image.bits(), decoded.width(),
                                         static_cast<int>(image.bytesPerLine()), decoded.height(),
                                         rgb32PixelFormat(), flags) == 0;
  if (!decodedWell) {
    const bool warningOnly = tjGetErrorCode(handle_) == TJERR_WARNING;
    const QString why = codecError(handle_);
    dropHandle();
    if (!warningOnly) {
      if (fitted) {
        reduced_ = std::move(image);
      } else {
        shown_.keep(image);
      }
      return fail(why);
    }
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

QImage decodeJpeg(const QByteArray& jpeg, QString* error) {
  JpegDecoder decoder;
  return decoder.decode(jpeg, error);
}

}  // namespace movarix
