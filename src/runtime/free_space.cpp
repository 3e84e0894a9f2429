#include "runtime/free_space.h"

#include <QStorageInfo>

namespace movarix {

std::int64_t StorageFreeSpace::freeBytes(const QString& folder) const {
  const QStorageInfo storage(folder);
  if (!storage.isValid() || !storage.isReady()) return -1;
  return storage.bytesAvailable();
}

bool FreeSpaceFloor::enough(const QString& folder, std::int64_t nowMs, bool fresh) {
  if (!active()) return true;
  if (fresh || !looked_ || nowMs - lastLookMs_ >= kRecheckMs || nowMs < lastLookMs_) {
    lastFree_ = probe_->freeBytes(folder);
    lastLookMs_ = nowMs;
    looked_ = true;
  }
  return lastFree_ < 0 || lastFree_ >= min_;
}

}  // namespace movarix
