#include "capture/debug_frame.h"

#include <QDir>
#include <QFileInfo>

#include "runtime/file_no_follow.h"

namespace movarix {

bool writeDebugFrame(const QString& folder, std::int64_t t0, const QByteArray& bytes,
                     FreeSpaceFloor* floor) {
  // The folder is the user's signal that they want the frames: it is never created here.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  // A frame a tick fills a disk in hours; the frames give way to everything else on it.
  if (floor && !floor->enough(folder, t0)) return false;
  return writeFileNoFollow(QDir(folder).filePath(QString::number(t0) + QStringLiteral(".BMP")),
                           bytes);
}

}  // namespace movarix
