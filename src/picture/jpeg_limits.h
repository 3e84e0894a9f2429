#pragma once
// What the program's JPEG codecs accept: the one place that says how large a picture may be.

#include <cstdint>

namespace movarix {

// The largest picture encoded or decoded: an 8K frame, more than any camera or screen gives
// us, so that hostile bytes cannot make a decoder allocate gigabytes.
inline constexpr std::int64_t kMaxJpegPixels = 7680LL * 4320;
// The JPEG format allows 65,535 pixels a side; the pixel count stops well before.
inline constexpr int kMaxJpegSide = 65500;

inline bool jpegSizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxJpegSide && height <= kMaxJpegSide &&
         width * height <= kMaxJpegPixels;
}

}  // namespace movarix
