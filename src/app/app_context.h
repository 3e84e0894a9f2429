#pragma once
// The program as one whole: the platform services, the form runtime, the one table database
// and the state each subsystem keeps for the whole run. Only the application layer sees this
// composition; the subsystems get the parts they use. User-interface thread only.

#include <cstdio>

#include "capture/detection.h"
#include "outlets/alarm_command.h"
#include "outlets/alarm_notice.h"
#include "outlets/arming.h"
#include "outlets/monitor_events.h"
#include "outlets/push_delivery.h"
#include "outlets/push_notifier.h"
#include "playback/playback_window.h"
#include "recording/alarm_episodes.h"
#include "recording/recording_control.h"
#include "recording/table_database.h"
#include "runtime/form_runtime.h"
#include "runtime/free_space.h"
#include "runtime/services.h"
#include "sources/capture_driver.h"
#include "sources/picture_feed.h"
#include "web/monitor_link.h"

namespace movarix {

struct AppContext {
  // services.clock must be set: the recording control keeps it. cameras (not owned) lists the
  // video sources; the monitor window connects the one numbered cameraNumber (from 1).
  AppContext(const Services& s, CaptureSystem* sources, int sourceNumber = 1)
      : services(s), cameras(sources), cameraNumber(sourceNumber) {
    alarmNotice.setNotifier(services.notifier);
  }
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  Services services;
  CaptureSystem* cameras = nullptr;
  int cameraNumber = 1;
  FormRuntime runtime{services};
  TableDatabase database;
  DetectionState detection;
  // The recording's JPEG encoder; its imaging session is open while the monitor window is.
  JpegEncoder jpeg;
  RecordingControl recording{database, *services.clock, jpeg};
  PlaybackState playback;
  // The debug frames stop while their disk is short of room (no floor until one is set).
  FreeSpaceFloor debugFrameFloor{nullptr, 0};
  // Recording starts by itself once the camera is live.
  bool autoRecord = false;
  // At an alarm: the user's program (none until given one) and the desktop notification (none
  // without services.notifier).
  AlarmCommand alarmCommand{*services.clock};
  AlarmNotice alarmNotice{*services.clock};
  // The one place the alarm outlets, the tray and the page listen to (app/outlet_registry.h).
  MonitorEvents events;
  // The page's viewers while the page runs (not owned); null: no page.
  EventSink* page = nullptr;
  // Whether alarms are pushed to the phone; kept in a file once the program gives it one.
  Arming arming;
  // The push channels' workers (none until configured) and what decides their messages (null
  // while no channel is configured).
  PushHub pushes{
      [](const QString& line) { std::fprintf(stderr, "movarix: push: %s\n", qPrintable(line)); }};
  std::unique_ptr<PushNotifier> pushNotifier;
  // The newest picture for the page's viewers: the camera's own JPEG, or the preview's picture
  // encoded while anyone watches.
  PictureFeed pictures;
  // Alarm rows closer together than this are one episode on the page's alarms list.
  std::int64_t pageEpisodeGapMs = kPageEpisodeGapMs;
  // The recording folder's free space as the page shows it (null: not known).
  const FreeSpace* freeSpace = nullptr;
  // No window on a screen (Qt's offscreen platform): watched only through the page, so no home
  // page is opened and no tray icon shown.
  bool headless = false;
};

}  // namespace movarix
