#pragma once
// Little-endian fields of the binary files the tests build and inspect (BMP, WAV).

#include <QByteArray>
#include <QtEndian>
#include <cstdint>

namespace movarix::test {

inline std::uint16_t u16At(const QByteArray& b, int at) {
  return qFromLittleEndian<quint16>(b.constData() + at);
}
inline std::uint32_t u32At(const QByteArray& b, int at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}
inline void putU16(QByteArray& b, int at, std::uint32_t v) {
  qToLittleEndian<quint16>(static_cast<quint16>(v), b.data() + at);
}
inline void putU32(QByteArray& b, int at, std::uint32_t v) {
  qToLittleEndian<quint32>(v, b.data() + at);
}

}  // namespace movarix::test
