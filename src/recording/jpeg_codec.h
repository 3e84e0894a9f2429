#pragma once
// JPEG encoding of frames for the recording store and decoding for the player, on
// libjpeg-turbo.

#include <QByteArray>
#include <QImage>

namespace movarix {

// Encodes BMP file bytes as a JPEG file (quality 75, 4:2:0). On success jpeg is replaced and
// the result is true; otherwise (empty or undecodable input, imaging session not open) jpeg is
// left as it was. User-interface thread.
bool bmpToJpeg(const QByteArray& bmp, QByteArray& jpeg);

// Decodes JPEG file bytes into an RGB32 image; a null image when the bytes are empty,
// truncated, damaged or not a JPEG, and for pictures beyond 7680 x 4320 pixels. Safe on any
// bytes.
QImage decodeJpeg(const QByteArray& jpeg);

}  // namespace movarix
