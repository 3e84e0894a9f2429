#pragma once
// The per-tick debug copy of the frame on disk.

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "capture/detector_frame.h"
#include "runtime/free_space.h"

namespace movarix {

// Writes bytes as the file "<folder>/<t0>.BMP" (t0 in decimal) when folder exists; the folder
// is never created. The file is created or truncated, never through a symbolic link, and only
// as a regular file (a FIFO or device at that name is left alone). Empty bytes give an empty
// file. Returns true when every byte was written; false when the folder is missing or empty,
// or the file could not be opened or written (the caller goes on all the same). With a floor,
// nothing is written while the folder's file system has less than the floor free.
bool writeDebugFrame(const QString& folder, std::int64_t t0, const QByteArray& bytes,
                     FreeSpaceFloor* floor = nullptr);

// The same with the frame's BMP bytes, which are made only when the file is to be written.
bool writeDebugFrame(const QString& folder, std::int64_t t0, const DetectorFrame& frame,
                     FreeSpaceFloor* floor = nullptr);

// Whether the debug folder is there, looked at on the disk at most once a second: the
// detection tick asks ten times a second, almost always of a folder that does not exist, and a
// folder made or removed while the program runs is noticed within a second.
class DebugFolderWatch {
 public:
  bool present(const QString& folder, std::int64_t nowMs);

 private:
  static constexpr std::int64_t kLookEveryMs = 1000;
  bool looked_ = false;
  bool present_ = false;
  std::int64_t lookedAtMs_ = 0;
};

}  // namespace movarix
