#pragma once
// The playback window: a slide show of the recording database, one row per tick of
// 播放录像_时钟, with the progress slider to follow and move the position, the only-picture
// check box, the full-screen button, the speed slider and the space key to pause. Its form
// (every control's name, kind, place, size and settings) is built in buildForm().
//
// The window works on the program-wide table database and player state of an AppContext, on
// the user-interface thread only.

#include <QCheckBox>
#include <QPushButton>
#include <functional>

#include "app/program_state.h"
#include "playback/playback_arithmetic.h"
#include "runtime/form_widgets.h"

namespace movarix {

class PlaybackWindow : public FormWindow {
 public:
  // Outer size of the form (frame included).
  static constexpr int kOuterWidth = 400;
  static constexpr int kOuterHeight = 420;
  // The classic key code of the space bar, the pause key.
  static constexpr int kPauseKey = 32;

  // returnToMonitoring runs when the window is about to close, by the close box or by Esc; it
  // may be empty.
  PlaybackWindow(AppContext& ctx, std::function<void()> returnToMonitoring);
  ~PlaybackWindow() override;

  // Handlers, public so that tests can run them as the events would.
  // Opens the recording database at dbPath (an open one stays current as it is), goes to the
  // first row and takes the row count. With no rows it tells the user and ends the program.
  void preparePlayback();
  // Shows the current row (title, progress, picture) and moves on to the next; rewinds after
  // the last. Does nothing while no database is current, and nothing when it starts inside the
  // event processing of another playback tick.
  void playbackTick();
  // Moves the current row to the progress slider's position; shows nothing by itself.
  void seek();
  // Gives the playback timer the period of the speed slider's position (and so resumes).
  void speedChanged();
  // Toggles pause when the space key has been pressed since the previous poll.
  void hotkeyTick();
  // Switches between the normal geometry and the whole primary screen.
  void fullScreenClicked();
  // Lays the controls out along the bottom for the window's current outer size.
  void layOut();

  // The controls, named by their form names.
  FormSlider* 播放进度_滑块条 = nullptr;
  QCheckBox* 播放方式_选择框 = nullptr;
  QPushButton* 全屏播放_按钮 = nullptr;
  FormSlider* 播放速度_滑块条 = nullptr;
  FormTimer* 播放录像_时钟 = nullptr;
  FormTimer* 简单热键_时钟 = nullptr;

 protected:
  void created() override;
  bool canBeClosed() override;
  void sizeChanged() override;

 private:
  void buildForm();
  void connectHandlers();
  // Passes over the rows without a picture from the current one. Returns false when it ran
  // past the last row and rewound.
  bool passOverQuietRows();
  bool wasKeyPressed(int virtualKey);
  void saveGeometry();
  void restoreGeometry();

  AppContext& ctx_;
  std::function<void()> returnToMonitoring_;
  bool tickProcessingEvents_ = false;
};

}  // namespace movarix
