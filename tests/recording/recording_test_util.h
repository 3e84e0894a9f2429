#pragma once
// Small fixtures shared by the recording tests: file snapshots, BMP images written byte by
// byte (independently of PixelBitmap) and a field list helper.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "recording/table_database.h"

namespace movarix::test {

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every entry of a folder, hidden ones included: shows journals or temporary files left behind.
inline QStringList entriesOf(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
}

// What a program run as a process gave: its exit code (-1 when it did not end normally within
// a minute) and its two output streams.
struct ToolRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// The rows tool as built, beside the test programs' folder.
inline QString builtRowsTool() {
  return QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("movarix-rows");
}

inline ToolRun runProgram(
    const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  ToolRun r;
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return r;
  r.exitCode = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// The rows tool run with arguments; it needs no display of any kind, whatever the
// environment says.
inline ToolRun runRowsTool(const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("DISPLAY");
  return runProgram(builtRowsTool(), args, env);
}

inline FieldDef textField(const QString& name, int maxLength, bool indexed = false) {
  FieldDef f{name, FieldType::Text, maxLength};
  f.indexed = indexed;
  return f;
}
inline FieldDef bytesField(const QString& name) { return {name, FieldType::Bytes, 0}; }
inline FieldDef numberField(const QString& name) { return {name, FieldType::Number, 0}; }

inline void putU16(QByteArray& b, int at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void putU32(QByteArray& b, int at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// colour(x, y) is 0x00BBGGRR with y from the top.
using ColourAt = std::function<std::uint32_t(int x, int y)>;

// A Windows BMP file: 24 bits, or 8 bits with a 256-entry grey table (index = green level).
inline QByteArray makeBmp(int width, int height, int bits, const ColourAt& colour) {
  const int table = bits == 8 ? 256 * 4 : 0;
  const int stride = (width * bits / 8 + 3) / 4 * 4;
  const int offset = 54 + table;
  QByteArray b(offset + stride * height, '\0');
  b[0] = 'B';
  b[1] = 'M';
  putU32(b, 2, static_cast<std::uint32_t>(b.size()));
  putU32(b, 10, static_cast<std::uint32_t>(offset));
  putU32(b, 14, 40);
  putU32(b, 18, static_cast<std::uint32_t>(width));
  putU32(b, 22, static_cast<std::uint32_t>(height));
  putU16(b, 26, 1);
  putU16(b, 28, static_cast<std::uint32_t>(bits));
  putU32(b, 34, static_cast<std::uint32_t>(stride * height));
  for (int i = 0; i < table / 4; ++i) {
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<char>(i);
  }
  for (int y = 0; y < height; ++y) {
    const int row = offset + (height - 1 - y) * stride;  // bottom row first
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      if (bits == 8) {
        b[row + x] = static_cast<char>((c >> 8) & 0xFF);
        continue;
      }
      b[row + x * 3 + 0] = static_cast<char>((c >> 16) & 0xFF);
      b[row + x * 3 + 1] = static_cast<char>((c >> 8) & 0xFF);
      b[row + x * 3 + 2] = static_cast<char>(c & 0xFF);
    }
  }
  return b;
}

// A smooth scene with mild sensor noise (from seed), as a camera gives it: what the JPEG encoder
// and the store see in a recording.
inline ColourAt cameraScene(int width, int height, unsigned seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [=](int x, int y) {
    const int noise = static_cast<int>((*random)() % 9) - 4;
    const auto level = [noise](int v) {
      return static_cast<std::uint32_t>(std::clamp(v + noise, 0, 255));
    };
    return level(x * 255 / width) | (level(y * 255 / height) << 8) | (level((x + y) / 3) << 16);
  };
}

// Smooth colour areas, as a camera picture has them, so JPEG keeps them close.
inline std::uint32_t gradient(int x, int y) {
  const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / 400);
  const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / 300);
  const std::uint32_t b = static_cast<std::uint32_t>(((x + y) / 3) & 0xFF);
  return r | (g << 8) | (b << 16);
}

}  // namespace movarix::test
