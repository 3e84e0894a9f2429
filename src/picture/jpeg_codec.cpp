#include "picture/jpeg_codec.h"

#include <turbojpeg.h>

#include <QSysInfo>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/pixel_bitmap.h"
#include "picture/preview_jpeg.h"
#include "runtime/imaging_session.h"

namespace movarix {
namespace {

// libjpeg's own default quality (jpeg_set_defaults uses 75): the frames are stored with the
// encoder's ordinary settings, 4:2:0 chroma subsampling as its defaults have it.
constexpr int kQuality = 75;
constexpr int kSubsampling = TJSAMP_420;

// The JPEG format allows 65,535 pixels a side; the pixel count stops at kMaxJpegPixels.
constexpr int kMaxSide = 65500;

struct HandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

struct BufferDeleter {
  void operator()(unsigned char* b) const { tjFree(b); }
};
using Buffer = std::unique_ptr<unsigned char, BufferDeleter>;

bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxJpegPixels;
}

// The bitmap as packed top-down rows of blue, green, red; returns the bytes per row, or 0
// when the memory is not there.
int packBgr(const PixelBitmap& bitmap, std::vector<unsigned char>& out) {
  const int width = bitmap.width();
  const int height = bitmap.height();
  const int pitch = width * 3;
  try {
    out.resize(std::size_t(pitch) * std::size_t(height));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int y = 0; y < height; ++y) {
    unsigned char* dst = out.data() + std::size_t(y) * std::size_t(pitch);
    if (const std::uint8_t* row = bitmap.row24(y)) {
      std::memcpy(dst, row, std::size_t(pitch));
      continue;
    }
    // Other depths go through the colour of each pixel (0x00BBGGRR).
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = bitmap.getPixel(x, y);
      dst[3 * x] = static_cast<unsigned char>(c >> 16);
      dst[3 * x + 1] = static_cast<unsigned char>(c >> 8);
      dst[3 * x + 2] = static_cast<unsigned char>(c);
    }
  }
  return pitch;
}

// Reports a failure: the reason goes to error when the caller asked for it.
bool fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

// TurboJPEG keeps the text of its latest error on the handle (or globally for a handle that
// could not be made); it is copied at once, before the next call overwrites it.
QString codecError(void* handle) { return QString::fromUtf8(tjGetErrorStr2(handle)); }

}  // namespace

bool bmpToJpeg(const QByteArray& bmp, QByteArray& jpeg, QString* error) {
  if (bmp.isEmpty()) return fail(error, QStringLiteral("no picture"));
  if (!imaging::active()) return fail(error, QStringLiteral("imaging session not open"));
  PixelBitmap bitmap;
  if (!bitmap.loadBmp(bmp)) return fail(error, QStringLiteral("not a readable BMP"));
  const int width = bitmap.width();
  const int height = bitmap.height();
  if (!sizeAllowed(width, height)) return fail(error, QStringLiteral("picture size not allowed"));

  std::vector<unsigned char> pixels;
  const int pitch = packBgr(bitmap, pixels);
  bitmap.clear();
  if (pitch == 0) return fail(error, QStringLiteral("out of memory"));

  Handle encoder(tjInitCompress());
  if (!encoder) return fail(error, codecError(nullptr));
  unsigned char* raw = nullptr;  // TurboJPEG allocates the output to fit
  unsigned long size = 0;
  const int rc = tjCompress2(encoder.get(), pixels.data(), width, pitch, height, TJPF_BGR, &raw,
                             &size, kSubsampling, kQuality, 0);
  Buffer output(raw);
  if (rc != 0) return fail(error, codecError(encoder.get()));
  if (!output || size == 0 || size > static_cast<unsigned long>(INT_MAX)) {
    return fail(error, QStringLiteral("no output"));
  }
  jpeg = QByteArray(reinterpret_cast<const char*>(output.get()), qsizetype(size));
  return true;
}

QImage decodeJpeg(const QByteArray& jpeg, QString* error) {
  if (jpeg.isEmpty()) {
    fail(error, QStringLiteral("no picture"));
    return {};
  }
  Handle decoder(tjInitDecompress());
  if (!decoder) {
    fail(error, codecError(nullptr));
    return {};
  }
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const auto size = static_cast<unsigned long>(jpeg.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(decoder.get(), data, size, &width, &height, &subsampling, &colourspace) !=
      0) {
    fail(error, codecError(decoder.get()));
    return {};
  }
  if (!sizeAllowed(width, height)) {
    fail(error, QStringLiteral("picture size not allowed"));
    return {};
  }
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) {
    fail(error, QStringLiteral("out of memory"));
    return {};
  }
  // RGB32 is 0xffRRGGBB in native byte order.
  const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
  // Any warning (a truncated file among them) counts as a failure and stops the decoder at
  // once; progressive files are limited in their number of scans so that crafted bytes
  // cannot keep the decoder busy.
  if (tjDecompress2(decoder.get(), data, size, image.bits(), width, int(image.bytesPerLine()),
                    height, format, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    fail(error, codecError(decoder.get()));
    return {};
  }
  return image;
}

}  // namespace movarix
