#pragma once
// How much room is left on the file system that holds a folder, behind an interface so that
// tests can play a disk filling up. User-interface thread.

#include <QString>
#include <cstdint>

namespace movarix {

class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  // Bytes available to this user on the file system of folder (of its nearest existing parent
  // when it does not exist yet); -1 when that cannot be told.
  virtual std::int64_t freeBytes(const QString& folder) const = 0;
};

// The file system's own figure, through QStorageInfo.
class StorageFreeSpace : public FreeSpace {
 public:
  std::int64_t freeBytes(const QString& folder) const override;
};

// A floor on free space, asked at most once a second: a statfs per detection tick would be
// cheap but pointless, since a disk does not fill in a tenth of a second at these rates.
class FreeSpaceFloor {
 public:
  static constexpr std::int64_t kRecheckMs = 1000;

  // probe may be null (no floor); minBytes of 0 or less is no floor either.
  FreeSpaceFloor(const FreeSpace* probe, std::int64_t minBytes) : probe_(probe), min_(minBytes) {}

  // True when folder's file system has at least the floor free, or when that cannot be told
  // (an unknown figure never stops the program). The answer is kept for kRecheckMs unless
  // fresh is set.
  bool enough(const QString& folder, std::int64_t nowMs, bool fresh = false);
  // The figure of the latest look, in bytes (-1: unknown or never looked).
  std::int64_t lastFreeBytes() const { return lastFree_; }
  std::int64_t minBytes() const { return min_; }
  bool active() const { return probe_ != nullptr && min_ > 0; }

 private:
  const FreeSpace* probe_;
  std::int64_t min_;
  std::int64_t lastFree_ = -1;
  std::int64_t lastLookMs_ = 0;
  bool looked_ = false;
};

}  // namespace movarix
