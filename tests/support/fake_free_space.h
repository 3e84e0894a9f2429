#pragma once
// A free-space probe whose answer the test sets, and which counts how often it was asked.

#include <QString>
#include <cstdint>

#include "runtime/free_space.h"

namespace movarix::test {

class FakeFreeSpaceProbe : public FreeSpaceProbe {
 public:
  std::int64_t freeBytes(const QString& folder) override {
    ++calls;
    lastFolder = folder;
    return bytes;
  }

  std::int64_t bytes = std::int64_t(100) << 30;
  int calls = 0;
  QString lastFolder;
};

}  // namespace movarix::test
