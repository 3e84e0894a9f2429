#pragma once
// The player's arithmetic, free of any window: the progress position of a row, the row a
// progress position seeks to, the playback period of a speed position, the key-state test of
// the pause key and the layout of the playback window's controls. Every value is computed in
// double precision in the written order and truncated toward zero, so that the results match
// the positions users know, including the odd ones (row 29 of 100 shows 28).

#include <cstdint>

namespace movarix {

// A double truncated toward zero, kept within the int range (NaN gives 0) so that no input can
// make the conversion undefined.
int truncateToInt(double value);

// The progress slider's position (percent) for 1-based row recordNo of recordCount rows:
// recordNo / recordCount, rounded to double, times 100.0, rounded to double, truncated.
// 29 of 100 gives 28. A count of 0 or less gives 0.
int progressPosition(int recordNo, int recordCount);

// The row a progress position (0 … 100) seeks to: the ratio position / 100.0 is held in single
// precision, widened again and multiplied by the count; the product is truncated. Position 29 of
// 100 rows gives 28, position 1 gives 0 (the table database takes 0 as row 1).
int seekRecordNumber(int position, int recordCount);

// The playback timer's period in ms for the speed slider at position with the given maximum.
// The middle of the range gives 200 ms; elsewhere 200 - ((position - maximum / 2) + 1) * 2,
// so with the range 1 to 190 the neighbours of the middle are not symmetric (94: 200, 96: 196).
int speedPeriodMs(int position, int maximum);

// The period the playback timer starts with, and the one the middle of the speed range gives.
inline constexpr int kMiddleSpeedPeriodMs = 200;

// True only for the key state "down now and pressed since the previous query" with no other bit
// set (0x8001).
bool isFreshKeyPress(std::uint16_t keyState);

// The heights of the controls the layout places (they keep their form values).
struct PlaybackControlHeights {
  int progress = 20;    // 播放进度_滑块条
  int mode = 14;        // 播放方式_选择框
  int fullScreen = 21;  // 全屏播放_按钮
};

// Where the layout puts the playback window's controls, in client-area pixels. The progress
// slider's left, every height and the widths of the check box and the button are not changed.
struct PlaybackLayout {
  int progressTop = 0;
  int progressWidth = 0;
  int modeLeft = 0;
  int modeTop = 0;
  int fullScreenLeft = 0;
  int fullScreenTop = 0;
  int speedLeft = 0;
  int speedTop = 0;
  int speedWidth = 0;

  bool operator==(const PlaybackLayout&) const = default;
};

// The layout for a window of outer size outerWidth x outerHeight (frame included). Sizes below
// the constants give negative tops; nothing is clamped.
PlaybackLayout playbackLayout(int outerWidth, int outerHeight,
                              const PlaybackControlHeights& heights = {});

}  // namespace movarix
