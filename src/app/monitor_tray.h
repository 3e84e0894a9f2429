#pragma once
// The monitor window's icon in the desktop's notification area, where the desktop has one:
// its picture and tooltip tell whether the program is watching, recording or has lost its
// camera; its menu shows the window, starts or stops recording as the record button does, and
// quits as the window's close box does. Without a notification area it is never shown and
// nothing else changes. User-interface thread only.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTime>
#include <QWidget>
#include <functional>

#include "outlets/arming.h"
#include "outlets/monitor_events.h"

namespace movarix {

class MonitorTray : public QObject {
 public:
  enum class State { Watching, Recording, CameraLost };
  static constexpr const char* kShowText = "显示窗口";
  static constexpr const char* kQuitText = "退出";
  static constexpr const char* kArmedText = "推送报警到手机";

  // window (the monitor window, which the menu shows and closes) must outlive the tray; the
  // record item calls setRecording with the state its text offers. The icon is shown when
  // `show` and the desktop has a notification area.
  MonitorTray(QWidget& window, std::function<void(bool on)> setRecording, bool show);
  ~MonitorTray() override;

  // The window's state as of now: the picture, the tooltip and the record item's text.
  void update(State state, bool recording);
  // One of the monitor's events: an alarm's time shows in the tooltip from then on.
  void heard(const MonitorEvent& event);
  // The armed state (not owned, outliving the tray): a checkable item of the menu sets it, and
  // the tooltip says it.
  void setArming(Arming* arming);

  State state() const { return state_; }
  QString toolTip() const { return icon_.toolTip(); }
  QIcon icon() const { return icon_.icon(); }
  QMenu& menu() { return menu_; }
  QAction* showAction() const { return show_; }
  QAction* recordAction() const { return record_; }
  QAction* quitAction() const { return quit_; }
  QAction* armedAction() const { return armed_; }
  bool shown() const { return icon_.isVisible(); }

  // The picture for a state: the program's icon with a mark in its lower right corner (red
  // while recording, grey with the icon dimmed while the camera is lost, none while watching).
  static QIcon pictureFor(State state, const QIcon& base);

 private:
  void showWindow();
  void showToolTip();

  QWidget& window_;
  std::function<void(bool on)> setRecording_;
  bool offersStart_ = true;  // the record item reads 开始录像
  QMenu menu_;
  QAction* show_ = nullptr;
  QAction* record_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* armed_ = nullptr;
  Arming* arming_ = nullptr;
  int armingKey_ = 0;
  QSystemTrayIcon icon_;
  State state_ = State::Watching;
  bool stateKnown_ = false;
  QTime lastAlarm_;  // null: none yet
};

}  // namespace movarix
