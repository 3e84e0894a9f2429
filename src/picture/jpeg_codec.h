#pragma once
// JPEG encoding of frames for the recording store and decoding for the player, on
// libjpeg-turbo.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace movarix {

// Encodes BMP file bytes as a JPEG file (quality 75, 4:2:0). On success jpeg is replaced and
// the result is true; otherwise (empty or undecodable input, imaging session not open) jpeg is
// left as it was and, when error is given, it receives why (TurboJPEG's own words where the
// codec failed). User-interface thread.
bool bmpToJpeg(const QByteArray& bmp, QByteArray& jpeg, QString* error = nullptr);

// Decodes JPEG file bytes into an RGB32 image; a null image when the bytes are empty,
// truncated, damaged or not a JPEG, and for pictures beyond 7680 x 4320 pixels, with the
// reason in error when given. Safe on any bytes.
QImage decodeJpeg(const QByteArray& jpeg, QString* error = nullptr);

}  // namespace movarix
