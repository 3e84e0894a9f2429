#pragma once
// How much room is left for recording: the free space of the file system that holds a folder.

#include <QString>
#include <cstdint>

namespace movarix {

class FreeSpaceProbe {
 public:
  virtual ~FreeSpaceProbe() = default;
  // Bytes available to this program on the file system of `folder`, or of its nearest existing
  // parent when the folder does not exist yet; -1 when that cannot be told.
  virtual std::int64_t freeBytes(const QString& folder) = 0;
};

// The real file system's, through QStorageInfo.
class StorageFreeSpaceProbe : public FreeSpaceProbe {
 public:
  std::int64_t freeBytes(const QString& folder) override;
};

}  // namespace movarix
