// Arbitrary bytes as a settings file through the INI reader: it never reads outside the bytes,
// and no value comes out longer than the bytes it was read from (escapes and quotes only
// shrink it). The reader's agreement with QSettings is a table test
// (tests/app/ini_text_test.cpp).
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "app/ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const movarix::IniText ini = movarix::readIniText(bytes);
  for (const auto& [key, value] : ini.values) {
    if (value.text.size() > bytes.size() || value.raw.size() > bytes.size()) __builtin_trap();
  }
  return 0;
}
