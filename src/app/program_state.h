#pragma once
// The program-wide state: it lives for the whole run, belongs to the program rather than to a
// window and is touched only on the user-interface thread.

#include <QString>
#include <cstdint>

#include "recording/table_database.h"
#include "runtime/form_runtime.h"
#include "runtime/pixel_bitmap.h"
#include "runtime/services.h"

namespace movarix {

struct SavedGeometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ProgramState {
  // Detection.
  PixelBitmap diffMap;    // difference map of the latest tick
  PixelBitmap prevFrame;  // frame of the previous tick
  int sampleStepX = 0;
  int sampleStepY = 0;
  int prevChangeCount = 0;
  std::int64_t lastAlarmTick = 0;  // uptime at the end of the latest alarm tick

  // Recording.
  bool recording = false;
  bool firstFramePending = false;
  QString recordDir;  // empty until the first activation has prepared the recording store
  QString dbPath;
  std::int64_t recordStartTick = 0;
  std::int64_t recordLimitSeconds = 0;  // 0 or less: no limit

  // Playback.
  int playbackRecordCount = 0;
  int playbackRecordNo = 0;
  SavedGeometry savedGeometry;

  // The first activation has prepared the recording store (and exitCleanup not yet run).
  bool storeReady() const { return !dbPath.isEmpty(); }
};

// What every handler of the program reaches: the platform services, the program-wide state and
// the one table-database component of the process.
struct AppContext {
  Services services;
  FormRuntime runtime{services};
  ProgramState state;
  TableDatabase database;
};

}  // namespace movarix
