#pragma once
// JPEG encoding of frames for the recording store and decoding for the player, on
// libjpeg-turbo.

#include <QByteArray>
#include <QImage>

namespace movarix {

// Encodes BMP file bytes as a JPEG file. On success jpeg is replaced and the result is true;
// otherwise (empty or undecodable input, imaging session not open) jpeg is left as it was.
bool bmpToJpeg(const QByteArray& bmp, QByteArray& jpeg);

// Decodes JPEG file bytes; a null image when the bytes are empty, truncated or not a JPEG.
QImage decodeJpeg(const QByteArray& jpeg);

}  // namespace movarix
