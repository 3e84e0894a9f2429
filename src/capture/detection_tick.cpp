#include "capture/detection_tick.h"

#include <utility>

#include "capture/alarm.h"
#include "capture/debug_frame.h"
#include "capture/motion_compare.h"
#include "capture/window_snapshot.h"

namespace movarix {
namespace {

constexpr int kFrameBitDepth = 24;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Set while a tick runs: a hook may open a message box, whose event loop can deliver the next
// timer tick before this one has finished.
bool g_tickRunning = false;

class TickGuard {
 public:
  TickGuard() { g_tickRunning = true; }
  ~TickGuard() { g_tickRunning = false; }
  TickGuard(const TickGuard&) = delete;
  TickGuard& operator=(const TickGuard&) = delete;
};

}  // namespace

QImage bitmapToImage(const PixelBitmap& bitmap) {
  if (bitmap.isEmpty()) return {};
  if (bitmap.bitDepth() != kFrameBitDepth) return QImage::fromData(bitmap.toBmp(), "BMP");
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* in = bitmap.row24(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < bitmap.width(); ++x) out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
  }
  return image;
}

void detectionTick(AppContext& ctx, const DetectionControls& c, const RecordingHooks& hooks) {
  if (g_tickRunning) return;
  TickGuard guard;
  ProgramState& state = ctx.state;
  const Clock* clock = ctx.services.clock;

  // 1-2. The frame bitmap and the time of this tick.
  PixelBitmap frame;
  const std::int64_t t0 = clock->uptimeMs();

  // 3. The control's client area from (0, 0) to (w, h) inclusive: one column and one row more
  // than the control, both black.
  const int w = c.video->width();
  const int h = c.video->height();
  QByteArray frameBytes = captureWindowBmp(c.video, 0, 0, w, h, true, kFrameBitDepth);

  // 4. Debug copy; a failure changes nothing.
  writeDebugFrame(ctx.services.debugFolder, t0, frameBytes);

  // 5. An empty or unreadable frame leaves the bitmap empty (width and height -1).
  frame.loadBmp(frameBytes);

  // 6. The difference map shows only this tick's changes, at the control's current size.
  state.diffMap.createBlank(c.video->width(), c.video->height(), kFrameBitDepth, kWhite);

  // 7. The first frame of a recording.
  if (state.firstFramePending && state.recording) {
    if (hooks.recordFirstFrame) hooks.recordFirstFrame(frameBytes);
    state.firstFramePending = false;
  }

  // 8. The slider cannot move while the tick runs, so one reading serves every sample point.
  const int changeCount =
      compareFrames(frame, state.prevFrame, state.sampleStepX, state.sampleStepY,
                    c.noiseFilter->position(), state.diffMap);

  // 9. A deep copy followed by the frame's destruction (step 16) is a move: prevFrame takes
  // over the frame's image, its own previous image is released, the frame is left empty.
  state.prevFrame = std::move(frame);

  // 10. The map's own pixels, handed over as an image: decoding its BMP bytes again would
  // give the same picture at several times the cost.
  c.diffPicture->setPictureImage(bitmapToImage(state.diffMap));

  // 11-12.
  const int strength = motionStrength(changeCount, state.prevChangeCount);
  c.strength->setText(QString::number(strength));

  if (raisesAlarm(strength, c.allowance->position())) {
    // 13. The guard looks at the end of the previous alarm tick.
    playAlarm(true, state.lastAlarmTick, clock, ctx.services.audio);
    c.alarmPicture->setPicture(frameBytes);
    if (state.recording && hooks.recordAlarmTick) hooks.recordAlarmTick(frameBytes);
    state.lastAlarmTick = clock->uptimeMs();
  } else {
    // 14.
    if (state.recording && hooks.recordQuietTick) hooks.recordQuietTick();
  }

  // 15-16. The frame bytes go with this scope (the bitmap went to prevFrame at step 9).
  state.prevChangeCount = changeCount;
}

}  // namespace movarix
