#pragma once
// The monitor window: the live camera picture, the alarm picture, the motion strength, the
// difference map, the recording buttons, the detector's sliders and sampling steps. Its form
// (every control's name, kind, place, size and settings) is built in buildForm().

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/app_context.h"
#include "app/monitor_tray.h"
#include "app/window_monitor_link.h"
#include "capture/debug_frame.h"
#include "capture/detector_frame.h"
#include "capture/window_snapshot.h"
#include "recording/recording_control.h"
#include "runtime/form_widgets.h"
#include "sources/video_device.h"

namespace movarix {

class MonitorWindow : public FormWindow {
 public:
  static constexpr const char* kTitle = "MovarixV1.1";
  // The client area of the 603 x 533 outer window with a fixed single border and a caption.
  static constexpr int kClientWidth = 597;
  static constexpr int kClientHeight = 505;
  // The home page comes back every 90 minutes.
  static constexpr int kHomePagePeriodMs = 5'400'000;
  // The preview refreshes faster than detection looks (about 16 pictures a second against 10),
  // so every detection tick captures a picture no older than one preview period.
  static constexpr int kPreviewRateMs = 60;
  // Detection looks ten times a second once the start-up delay has passed.
  static constexpr int kDetectionPeriodMs = 100;
  // New frames in a row unlike the room (the steady detector's count) that tell tampering: 3 s
  // at ten a second, longer than a person passing close to the lens.
  static constexpr int kTamperFrames = 30;

  explicit MonitorWindow(AppContext& ctx);
  ~MonitorWindow() override;

  // The system's home page: the help page beside the executable, or the installed one.
  static QUrl homePageAddress(const QString& runDir);

  // Handlers, public so that tests and other windows can run them as the events would.
  void readSamplingStepX();
  void readSamplingStepY();
  void showNoiseFilter();
  void showAllowance();
  void startDetection();
  void openHomePage();
  // One detection tick: captures the camera control as painted, compares it with the previous
  // frame and shows the strength, the difference map and, on an alarm, the frame; sounds the
  // tone and lets recording append its row. A tick that starts while another is still running
  // does nothing, and so does a tick before the source's first picture. While the camera's
  // frames are shown as they come, what the tick shows waits for the next frame (within a
  // tick), so that both repaint together.
  void runDetectionTick();
  // A click on the record button: its caption alone says what the user asks for (the start
  // caption: recording on; any other: off).
  void clickRecordButton();
  // Who asks for recording on or off: the user at this window (its button, its tray icon), whose
  // message is a modal box, or the page, whose message is a box that does not wait, so that
  // the answer goes back at once.
  enum class Asker { Window, Page };
  // Recording on or off, whoever asks: the button's own path (the limit box, the free-space
  // guard, the messages). Asking for what already is changes nothing and says nothing, so that
  // two open pages, or a page and the tray, never undo each other. Returns whether recording
  // is on afterwards and what the window said.
  RecordOutcome setRecording(bool on, Asker asker = Asker::Window);
  void showRecordingTime();
  void catchUpRetention();
  void openPlayer();

  bool closing() const { return closing_; }
  bool recordingOn() const { return ctx_.recording.recording(); }
  // The icon in the desktop's notification area (shown only where there is one).
  MonitorTray& tray() { return *tray_; }
  // What the page reads and asks of this window.
  WindowMonitorLink& link() { return *link_; }
  // The status the page shows, as of now.
  MonitorStatus status() const;

 protected:
  void created() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void firstActivated() override;
  bool canBeClosed() override;

 private:
  void buildForm();
  void freezeBackdrops();
  void connectHandlers();
  // How a message of the recording control reaches the user.
  enum class MessageWay {
    Box,           // a message box, now
    BoxAfterTick,  // from inside a detection tick: a modal box would run further ticks in the
                   // middle of it, so it waits until the tick has finished
    Notice,        // a box that does not wait (a press from the page)
  };
  // Shows what the recording control returned, and tells the outlets when recording started
  // or stopped.
  void showRecording(const RecordingView& view, MessageWay way);
  // Registers every outlet with the monitor's events (app/outlet_registry.h).
  void listenWithOutlets();
  // The control's source went live or was lost: the outlets hear of a loss and of the camera
  // back.
  void cameraStateChanged();
  // Gives the page the status as of now; looks at the free space at most once a second.
  void refreshStatus();
  // Shows the strength, the map and the alarm picture of the latest tick, if not yet shown.
  void showTickView();

  // Tells the tray the camera's and recording's state as of now.
  void updateTray();

  AppContext& ctx_;
  // The controls the window's logic reads and writes, by role; each one's form name is its
  // objectName (buildForm()).
  VideoDevice* preview_ = nullptr;        // 视频设备1: the live picture
  Canvas* alarmPicture_ = nullptr;        // 画板1: the latest alarm's picture
  NumberLabel* strengthLabel_ = nullptr;  // 标签1: the latest tick's motion strength
  Canvas* diffMap_ = nullptr;             // 画板2: the latest tick's difference map
  FormTimer* homePageTimer_ = nullptr;    // 时钟1
  FormTimer* startDelayTimer_ = nullptr;  // 延时_时钟: detection starts when it fires
  FormTimer* recordingTimer_ = nullptr;   // 录像时间计时_时钟: the recording's seconds
  FormTimer* detectionTimer_ = nullptr;   // 检测变动_时钟: the detection tick
  QPushButton* recordButton_ = nullptr;   // 录像_按钮
  QPushButton* playButton_ = nullptr;     // 播放录像_按钮
  QLineEdit* limitEdit_ = nullptr;    // 录像时间_编辑框: the recording's limit in minutes
  QLabel* allowanceLabel_ = nullptr;  // 标签3
  FormSlider* allowanceSlider_ = nullptr;    // 滑块条1
  QLabel* noiseFilterLabel_ = nullptr;       // 标签4
  FormSlider* noiseFilterSlider_ = nullptr;  // 滑块条2
  WholeNumberEdit* stepXEdit_ = nullptr;     // 编辑框1: the horizontal sampling step
  WholeNumberEdit* stepYEdit_ = nullptr;     // 编辑框2: the vertical sampling step
  // The tick's capture; its memory is reused from tick to tick.
  WindowCapture capture_;
  DetectorFrame capturedFrame_;
  DebugFolderWatch debugFolder_;
  bool closing_ = false;
  // Retention rounds between the recording-time timer's ticks while the recording is over its
  // size limit by more than a round deletes.
  QTimer retentionCatchUp_;
  bool backdropsFrozen_ = false;
  bool tickRunning_ = false;
  // What the latest tick has to show, until it is shown.
  struct TickView {
    bool pending = false;
    int strength = 0;
    QImage map;
    bool alarm = false;
    QImage alarmPicture;  // the frame of an alarm (null when the capture failed)
  } tickView_;
  std::unique_ptr<MonitorTray> tray_;
  std::unique_ptr<WindowMonitorLink> link_;
  std::vector<int> outletKeys_;   // this window's listeners of ctx_.events
  bool recordingHeard_ = false;   // the outlets' last word on recording
  bool cameraLostHeard_ = false;  // the outlets' last word on the camera
  bool tamperHeard_ = false;      // the outlets' last word on tampering
  int strength_ = 0;              // the latest tick's
  std::int64_t lastAlarmEpochMs_ = 0;
  std::int64_t freeBytes_ = -1;
  std::int64_t freeLookMs_ = -1;  // when the free space was last looked at (uptime)
};

}  // namespace movarix
