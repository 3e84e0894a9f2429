#include "capture/debug_frame.h"

#include <QDir>
#include <QFileInfo>

#include "runtime/file_no_follow.h"

namespace movarix {

namespace {

bool debugFrameWanted(const QString& folder, std::int64_t t0, FreeSpaceFloor* floor) {
  // The folder is the user's signal that they want the frames: it is never created here.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  // A frame a tick fills a disk in hours; the frames give way to everything else on it.
  return !floor || floor->enough(folder, t0);
}

QString debugFramePath(const QString& folder, std::int64_t t0) {
  return QDir(folder).filePath(QString::number(t0) + QStringLiteral(".BMP"));
}

}  // namespace

bool writeDebugFrame(const QString& folder, std::int64_t t0, const QByteArray& bytes,
                     FreeSpaceFloor* floor) {
  if (!debugFrameWanted(folder, t0, floor)) return false;
  return writeFileNoFollow(debugFramePath(folder, t0), bytes);
}

bool writeDebugFrame(const QString& folder, std::int64_t t0, const DetectorFrame& frame,
                     FreeSpaceFloor* floor) {
  if (!debugFrameWanted(folder, t0, floor)) return false;
  return writeFileNoFollow(debugFramePath(folder, t0), frame.bitmap().toBmp());
}

bool DebugFolderWatch::present(const QString& folder, std::int64_t nowMs) {
  if (folder.isEmpty()) return false;
  if (!looked_ || nowMs - lookedAtMs_ >= kLookEveryMs || nowMs < lookedAtMs_) {
    looked_ = true;
    lookedAtMs_ = nowMs;
    present_ = QFileInfo(folder).isDir();
  }
  return present_;
}

}  // namespace movarix
