#include "capture/debug_frame.h"

#include <QDir>
#include <QFileInfo>

#include "runtime/file_no_follow.h"

namespace movarix {

bool writeDebugFrame(const QString& folder, std::int64_t t0, const QByteArray& bytes) {
  // The folder is the user's signal that they want the frames: it is never created here.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  return writeFileNoFollow(QDir(folder).filePath(QString::number(t0) + QStringLiteral(".BMP")),
                           bytes);
}

}  // namespace movarix
