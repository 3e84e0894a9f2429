#pragma once
// The playback window: a slide show of the recording database, one row per tick of
// 播放录像_时钟, with the progress slider to follow and move the position, the only-picture
// check box, the full-screen button, the speed slider and the space key to pause. Its form
// (every control's name, kind, place, size and settings) is built in buildForm().
//
// The window works on the program's one table database and on player state that outlives
// it, on the user-interface thread only.

#include <QCheckBox>
#include <QPushButton>
#include <QRect>
#include <functional>

#include "picture/jpeg.h"
#include "playback/playback_arithmetic.h"
#include "recording/table_database.h"
#include "runtime/form_runtime.h"
#include "runtime/form_widgets.h"

namespace movarix {

// What the player keeps between its windows in one run.
struct PlaybackState {
  int recordCount = 0;  // rows of the database when playback began
  int recordNo = 0;     // the row shown last
  QRect savedGeometry;  // outer geometry before full screen
};

// What a playback window works on. The pointers are not owned and must outlive the window.
struct PlaybackLinks {
  TableDatabase* database = nullptr;  // the program's one table database
  PlaybackState* state = nullptr;
  FormRuntime* runtime = nullptr;  // message box and exit facility
  KeyState* keys = nullptr;        // null: the pause key is never down
  QString dbPath;                  // the recording database to open
};

class PlaybackWindow : public FormWindow {
 public:
  // Outer size of the form (frame included).
  static constexpr int kOuterWidth = 400;
  static constexpr int kOuterHeight = 420;
  // The classic key code of the space bar, the pause key.
  static constexpr int kPauseKey = 32;

  // returnToMonitoring runs when the window is about to close, by the close box or by Esc; it
  // may be empty.
  PlaybackWindow(const PlaybackLinks& links, std::function<void()> returnToMonitoring);
  ~PlaybackWindow() override;

  // Handlers, public so that tests can run them as the events would.
  // Opens the recording database at dbPath (an open one stays current as it is), goes to the
  // first row and takes the row count. With no rows it tells the user and ends the program.
  void preparePlayback();
  // Shows the current row (title, progress, picture) and moves on to the next; rewinds after
  // the last. Does nothing while no database is current, and nothing when it starts inside the
  // event processing of another playback tick.
  void playNextRow();
  // Moves the current row to the progress slider's position; shows nothing by itself.
  void seek();
  // Gives the playback timer the period of the speed slider's position (and so resumes).
  void applySpeed();
  // Toggles pause when the space key has been pressed since the previous poll.
  void pollPauseKey();
  // Switches between the normal geometry and the whole primary screen.
  void toggleFullScreen();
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

  PlaybackLinks links_;
  TableDatabase& db_;
  PlaybackState& state_;
  std::function<void()> returnToMonitoring_;
  JpegDecoder jpeg_;
  bool tickProcessingEvents_ = false;
};

}  // namespace movarix
