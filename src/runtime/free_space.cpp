#include "runtime/free_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace movarix {

std::int64_t StorageFreeSpaceProbe::freeBytes(const QString& folder) {
  if (folder.isEmpty()) return -1;
  // The recording folder may not exist yet; its file system is its nearest parent's.
  QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  while (!QFileInfo::exists(path)) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) return -1;
    path = parent;
  }
  const QStorageInfo storage(path);
  if (!storage.isValid() || !storage.isReady()) return -1;
  return storage.bytesAvailable();
}

}  // namespace movarix
