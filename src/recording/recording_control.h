#pragma once
// Switching recording on and off with the record button, the elapsed-time caption and time
// limit, and the rows each detection tick appends while recording is on.

#include <QByteArray>
#include <QLineEdit>
#include <QPushButton>

#include "app/program_state.h"
#include "runtime/form_widgets.h"

namespace movarix {

class RecordingControl {
 public:
  static constexpr const char* kStartCaption = "开始录像";
  static constexpr const char* kStopCaption = "停止录像";
  static constexpr int kTimerPeriodMs = 1000;

  // The controls belong to the monitor window and must outlive this object.
  RecordingControl(AppContext& ctx, QPushButton* button, QLineEdit* limitMinutes, FormTimer* timer);

  // Click of the record button: starts when its caption is the start caption, stops otherwise.
  void buttonClicked();
  // Tick of the recording-time timer: the elapsed whole seconds as the caption, then the limit.
  void timerTick();

  // The detection tick's hooks.
  void recordFirstFrame(const QByteArray& frameBmp);
  void recordAlarmTick(const QByteArray& frameBmp);
  void recordQuietTick();

  // Seconds since the latest start, from the 64-bit steady clock.
  double elapsedSeconds() const;

 private:
  void start();
  void stop();
  // A row that could not be written stops the recording and tells the user once.
  void rowFailed();

  AppContext& ctx_;
  QPushButton* button_;
  QLineEdit* limitMinutes_;
  FormTimer* timer_;
};

}  // namespace movarix
