#pragma once
// The detection tick: the periodic event of the monitor window's detection timer. It captures
// the camera control, writes the debug frame file, compares the frame with the previous one on
// the sampling grid, shows the difference map and the motion strength, and on an alarm plays
// the tone, shows the frame and lets recording append its rows. User-interface thread only.

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <functional>

#include "app/program_state.h"
#include "runtime/form_widgets.h"
#include "runtime/pixel_bitmap.h"
#include "runtime/video_device.h"

namespace movarix {

// The monitor window's controls the tick reads and writes; not owned, all must be set.
struct DetectionControls {
  VideoDevice* video = nullptr;       // 视频设备1: the camera picture that is captured
  FormSlider* allowance = nullptr;    // 滑块条1: the allowed band of motion strength
  FormSlider* noiseFilter = nullptr;  // 滑块条2: per-point noise filter
  QLabel* strength = nullptr;         // 标签1: the motion strength in decimal
  Canvas* alarmPicture = nullptr;     // 画板1: the frame of the latest alarm
  Canvas* diffPicture = nullptr;      // 画板2: the difference map
};

// Where recording appends its rows. An empty function does nothing.
struct RecordingHooks {
  std::function<void(const QByteArray&)> recordFirstFrame;  // the first recorded frame
  std::function<void(const QByteArray&)> recordAlarmTick;   // an alarm while recording
  std::function<void()> recordQuietTick;                    // a quiet tick while recording
};

// One tick. Reads the sampling steps, the flags and the previous frame and counter from
// ctx.state and updates prevFrame, diffMap, prevChangeCount, lastAlarmTick and
// firstFramePending there; uses ctx.services.clock (must be set), ctx.services.audio (null:
// no tone) and ctx.services.debugFolder (the debug frame files, written only when it exists).
// A tick that starts while another is still running (a hook that lets events through, for
// example with a message box) does nothing.
void detectionTick(AppContext& ctx, const DetectionControls& c, const RecordingHooks& hooks);

// A 24-bit bitmap as an image with the same pixels (Format_RGB32); other depths go through
// their BMP bytes; a null image when the bitmap is empty.
QImage bitmapToImage(const PixelBitmap& bitmap);

}  // namespace movarix
