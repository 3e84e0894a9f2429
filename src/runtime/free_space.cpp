/*
 * Reports free bytes through QStorageInfo and checks a folder against a floor, keeping the figure
 * between looks.
 */
#include "runtime/free_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace movarix {

std::int64_t StorageFreeSpace::freeBytes(const QString& folder) const {
  if (folder.isEmpty()) return -1;
  // A folder not made yet lies on its nearest existing parent's file system.
  QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // Climbs to the nearest existing parent, e.g. /data/rec/new to /data when only /data exists; -1
  // once the root itself is missing.
  while (!QFileInfo::exists(path)) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) return -1;
    path = parent;
  }
  const QStorageInfo storage(path);
  if (!storage.isValid() || !storage.isReady()) return -1;
  return storage.bytesAvailable();
}

bool FreeSpaceFloor::enough(const QString& folder, std::int64_t nowMs, bool fresh) {
  if (!active()) return true;
  // Looks again on request, on first use, after a second, or when the clock went backwards.
  if (fresh || !looked_ || nowMs - lastLookMs_ >= kRecheckMs || nowMs < lastLookMs_) {
    lastFree_ = probe_->freeBytes(folder);
    lastLookMs_ = nowMs;
    looked_ = true;
  }
  return lastFree_ < 0 || lastFree_ >= min_;
}

}  // namespace movarix
