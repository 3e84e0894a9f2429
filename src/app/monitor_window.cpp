#include "app/monitor_window.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>

#include "app/outlet_registry.h"
#include "capture/debug_frame.h"
#include "capture/detection.h"
#include "capture/window_snapshot.h"
#include "playback/playback_window.h"
#include "recording/recording_store.h"
#include "runtime/free_space.h"
#include "runtime/program_folders.h"
#include "runtime/text_number.h"

// The icon lives in the core library's resources, which a static library must register.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace movarix {

namespace {

QLabel* label(QWidget* parent, const char* name, int left, int top, int width, int height,
              const QString& text) {
  auto* l = placeControl(new QLabel(text, parent), name, left, top, width, height);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

void setTextColour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  p.setColor(QPalette::Text, colour);
  w->setPalette(p);
}

// The form's font at a character height in pixels: the CJK font the project installs (宋体, which
// the form was drawn with, is rarely present), so that the sizes below are the ones every text
// was measured to fit its control with.
QFont formFont(int pixelHeight) {
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

FormSlider* slider(QWidget* parent, const char* name, int left, int top, int width, int height,
                   int minimum, int maximum, int position) {
  auto* s = formSlider(parent, name, left, top, width, height, minimum, maximum, position);
  s->setTickPosition(QSlider::TicksBelow);
  s->setTickInterval(1);
  s->setPageStep(1);
  return s;
}

void sunkenWhite(QLineEdit* edit) {
  edit->setFrame(true);
  QPalette p = edit->palette();
  p.setColor(QPalette::Base, Qt::white);
  edit->setPalette(p);
}

}  // namespace

QUrl MonitorWindow::homePageAddress(const QString& runDir) {
  return QUrl::fromLocalFile(helpPagePathFor(runDir));
}

MonitorWindow::MonitorWindow(AppContext& ctx) : ctx_(ctx) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setObjectName(QStringLiteral("MonitorWindow"));
  setWindowTitle(QString::fromUtf8(kTitle));
  {
    initResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/movarix/icon16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/movarix/icon32.png"), QSize(32, 32));
    setWindowIcon(icon);
  }
  setFixedSize(kClientWidth, kClientHeight);
  // The form's default font: 12-pixel text, as the form's label sizes were laid out for.
  setFont(formFont(12));
  buildForm();
  connectHandlers();
  // Headless, nobody sees a notification area: no icon there.
  tray_ = std::make_unique<MonitorTray>(
      *this, [this](bool on) { setRecording(on); }, !ctx_.headless);
  updateTray();
  connect(preview_, &VideoDevice::stateChanged, this, &MonitorWindow::updateTray);
  connect(preview_, &VideoDevice::stateChanged, this, &MonitorWindow::cameraStateChanged);
  link_ = std::make_unique<WindowMonitorLink>(
      [this](bool on) {
        if (closing_) return RecordOutcome{false, QStringLiteral("the monitor is closing")};
        return setRecording(on, Asker::Page);
      },
      dbPathFor(ctx_.services.dataDir));
  listenWithOutlets();
  refreshStatus();
  connect(preview_, &VideoDevice::frameShown, this, &MonitorWindow::showTickView);
  // The form places the window at (50, 50); it is centred on the screen when created, by its
  // outer frame, and the user cannot move it.
  move(50, 50);
  centreOnScreen();
  setMovable(false);
}

MonitorWindow::~MonitorWindow() {
  for (const int key : outletKeys_) ctx_.events.forget(key);
}

void MonitorWindow::listenWithOutlets() { outletKeys_ = registerOutlets(ctx_, *tray_); }

void MonitorWindow::cameraStateChanged() {
  const SourceState state = preview_->state();
  if (state == SourceState::Lost && !cameraLostHeard_) {
    cameraLostHeard_ = true;
    ctx_.events.raise(MonitorEvent::camera(true, preview_->noticeText()));
  } else if (state == SourceState::Live && cameraLostHeard_) {
    cameraLostHeard_ = false;
    ctx_.events.raise(MonitorEvent::camera(false, QString()));
  }
  refreshStatus();
}

MonitorStatus MonitorWindow::status() const {
  MonitorStatus s;
  switch (preview_->state()) {
    case SourceState::Waiting:
      s.state = MonitorStatus::State::Waiting;
      break;
    case SourceState::Lost:
      s.state = MonitorStatus::State::Lost;
      break;
    case SourceState::Live:
      s.state = ctx_.recording.recording() ? MonitorStatus::State::Recording
                                           : MonitorStatus::State::Watching;
      break;
  }
  s.reason = preview_->noticeText();
  s.strength = strength_;
  s.lastAlarmMs = lastAlarmEpochMs_;
  s.freeBytes = freeBytes_;
  if (ctx_.recording.recording()) {
    s.recordingRows = ctx_.recording.rowsWritten();
    s.recordingSeconds = ctx_.recording.elapsedSeconds();
  }
  return s;
}

void MonitorWindow::refreshStatus() {
  const std::int64_t now = ctx_.services.clock->uptimeMs();
  // A disk does not fill in a second at these rates: a look a second is plenty.
  if (ctx_.freeSpace &&
      (freeLookMs_ < 0 || now - freeLookMs_ >= FreeSpaceFloor::kRecheckMs || now < freeLookMs_)) {
    freeLookMs_ = now;
    const QString dbPath = ctx_.recording.databasePath();
    freeBytes_ = ctx_.freeSpace->freeBytes(dbPath.isEmpty() ? ctx_.services.dataDir
                                                            : QFileInfo(dbPath).absolutePath());
  }
  link_->refresh(status());
}

void MonitorWindow::buildForm() {
  auto* liveBox =
      placeControl(new QGroupBox(QStringLiteral("当前视频实图"), this), "分组框2", 8, 0, 352, 288);
  auto* alarmBox = placeControl(new QGroupBox(QStringLiteral("触发警报图片"), this), "分组框3", 360,
                                0, 232, 304);
  auto* slidersBox = placeControl(new QGroupBox(this), "分组框4", 24, 296, 568, 88);
  auto* precisionBox =
      placeControl(new QGroupBox(QStringLiteral("精确度"), this), "分组框1", 6, 408, 258, 40);
  auto* notesBox = placeControl(new QGroupBox(this), "分组框5", 0, 384, 592, 120);

  preview_ = placeControl(new VideoDevice(ctx_.cameras, this, ctx_.services.clock), "视频设备1", 16,
                          16, 336, 264);
  preview_->setPictureFeed(&ctx_.pictures);

  homePageTimer_ = formTimer(alarmBox, "时钟1", 0);

  alarmPicture_ = placeControl(new Canvas(Canvas::PictureMode::CentredShrink, this), "画板1", 368,
                               16, 208, 168);
  alarmPicture_->setFrameStyle(QFrame::Box | QFrame::Plain);
  alarmPicture_->setLineWidth(1);

  label(this, "标签8", 368, 200, 56, 16, QStringLiteral("运动力度:"));
  // The strength changes at every tick: its label paints digits without laying out text.
  strengthLabel_ = placeControl(new NumberLabel(QString(), this), "标签1", 432, 192, 88, 24);
  strengthLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  strengthLabel_->setFont(formFont(24));
  setTextColour(strengthLabel_, Qt::red);
  // Of a fixed size, the label takes a new text without asking its window to lay out again: a
  // posted event, and a wake-up of the window's thread, at every tick.
  strengthLabel_->setFixedSize(strengthLabel_->size());

  diffMap_ = placeControl(new Canvas(Canvas::PictureMode::Tiled, this), "画板2", 536, 184, 32, 32);
  diffMap_->setFrameStyle(QFrame::NoFrame);

  startDelayTimer_ = formTimer(this, "延时_时钟", 1400);
  recordingTimer_ = formTimer(this, "录像时间计时_时钟", 0);
  detectionTimer_ = formTimer(this, "检测变动_时钟", 0);

  recordButton_ = placeControl(new QPushButton(QStringLiteral("开始录像"), this), "录像_按钮", 370,
                               222, 62, 34);
  playButton_ = placeControl(new QPushButton(QStringLiteral("播放录像"), this), "播放录像_按钮",
                             370, 265, 62, 32);

  QLabel* limitCaption =
      label(this, "标签9", 440, 232, 144, 16, QStringLiteral("录像时间：         分钟"));
  limitEdit_ =
      placeControl(new QLineEdit(QStringLiteral("0"), this), "录像时间_编辑框", 503, 230, 49, 18);
  {
    // The caption's nine blanks are to span the edit box, so that 分钟 shows right of it. The
    // CJK font's blanks are too narrow for that: the blanks come from a monospaced font (whose
    // blank is as wide as a digit), the Chinese characters fall back to the CJK font.
    QFont f = formFont(11);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Micro Hei")});
    limitCaption->setFont(f);
  }
  sunkenWhite(limitEdit_);
  QLabel* limitHint = label(this, "标签10", 440, 256, 128, 40,
                            QStringLiteral("提示:如果您要无限录像的话那么录像时间设置为“0”"));
  limitHint->setWordWrap(true);
  limitHint->setFont(formFont(11));  // three lines in the label's 40 pixels
  setTextColour(limitHint, Qt::magenta);

  allowanceLabel_ = label(this, "标签3", 34, 307, 78, 24, QStringLiteral("允许噪点:300"));
  allowanceSlider_ = slider(this, "滑块条1", 112, 308, 472, 28, 1, 500, 300);
  noiseFilterLabel_ = label(this, "标签4", 34, 352, 66, 16, QStringLiteral("过滤噪点:"));
  noiseFilterLabel_->setFont(formFont(10));  // "过滤噪点: 255" in the label's 66 pixels
  noiseFilterSlider_ = slider(this, "滑块条2", 112, 344, 472, 32, 1, 255, 50);

  QLabel* warning = label(this, "标签2", 96, 392, 480, 16,
                          QStringLiteral("注意: 使用此软件时请您确认您的摄像头是否连接正常,"
                                         "监控时请不要把此软件最小化！！！"));
  setTextColour(warning, Qt::red);

  label(precisionBox, "标签5", 9, 16, 80, 16, QStringLiteral("横向采样间隔"));
  stepXEdit_ = placeControl(new WholeNumberEdit(precisionBox), "编辑框1", 91, 16, 32, 16);
  stepXEdit_->setText(QStringLiteral("2"));
  sunkenWhite(stepXEdit_);
  label(precisionBox, "标签6", 135, 16, 75, 16, QStringLiteral("纵向采样间隔"));
  stepYEdit_ = placeControl(new WholeNumberEdit(precisionBox), "编辑框2", 218, 16, 32, 16);
  stepYEdit_->setText(QStringLiteral("2"));
  sunkenWhite(stepYEdit_);

  QLabel* tuningHint =
      label(this, "标签7", 272, 408, 312, 88,
            QStringLiteral("提示:每个摄像头的分辨率不同 背光环境也不同,请设置合适的过滤噪点数和"
                           "允许噪点数. 允许噪点数可以为0,但过滤噪点数必须设置,调节的原理是让"
                           "运动力度刚好为0,允许噪点是可以放过多少运动力度而不报警.\n"
                           "合适的设置可以分辨出一米外一只眼睛的眨动!"));
  tuningHint->setWordWrap(true);
  tuningHint->setFont(formFont(12));
  setTextColour(tuningHint, Qt::blue);

  QLabel* homeLink = label(notesBox, "超级链接框1", 32, 80, 232, 16, QString());
  const QUrl home = homePageAddress(ctx_.services.runDir);
  homeLink->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(home.toString().toHtmlEscaped(),
                             QStringLiteral("访问官方网请击此处 &lt;-作者:Orvanta-&gt;")));
  homeLink->setTextFormat(Qt::RichText);
  connect(homeLink, &QLabel::linkActivated, this,
          [this](const QString& link) { ctx_.runtime.openUrl(QUrl(link)); });

  // Group boxes lie behind the controls that overlap them; the bottom frame lies lowest.
  for (QGroupBox* box : {precisionBox, liveBox, alarmBox, slidersBox, notesBox}) box->lower();
}

void MonitorWindow::freezeBackdrops() {
  // The strength, the map and the alarm picture change with every tick that sees motion; the
  // group box under them is costly to paint (its frame picture, its title), so they repaint
  // over a picture of it.
  for (QWidget* control :
       std::initializer_list<QWidget*>{strengthLabel_, diffMap_, alarmPicture_}) {
    freezeBackdrop(control);
  }
  backdropsFrozen_ = true;
}

void MonitorWindow::showEvent(QShowEvent* event) {
  FormWindow::showEvent(event);
  // Taken when the window first shows, laid out and styled as the user sees it.
  if (!backdropsFrozen_) freezeBackdrops();
}

void MonitorWindow::changeEvent(QEvent* event) {
  FormWindow::changeEvent(event);
  // Nobody sees a minimised window's picture: its frames are decoded only for detection.
  if (event->type() == QEvent::WindowStateChange) preview_->setOnDemand(isMinimized());
  if (backdropsFrozen_ &&
      (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)) {
    freezeBackdrops();
  }
}

void MonitorWindow::connectHandlers() {
  connect(stepXEdit_, &QLineEdit::textChanged, this, &MonitorWindow::readSamplingStepX);
  connect(stepYEdit_, &QLineEdit::textChanged, this, &MonitorWindow::readSamplingStepY);
  connect(noiseFilterSlider_, &FormSlider::positionChanged, this, &MonitorWindow::showNoiseFilter);
  connect(allowanceSlider_, &FormSlider::positionChanged, this, &MonitorWindow::showAllowance);
  connect(startDelayTimer_, &FormTimer::tick, this, &MonitorWindow::startDetection);
  connect(homePageTimer_, &FormTimer::tick, this, &MonitorWindow::openHomePage);
  connect(detectionTimer_, &FormTimer::tick, this, &MonitorWindow::runDetectionTick);
  connect(recordButton_, &QPushButton::clicked, this, &MonitorWindow::clickRecordButton);
  connect(recordingTimer_, &FormTimer::tick, this, &MonitorWindow::showRecordingTime);
  retentionCatchUp_.setInterval(RecordingControl::kCatchUpPeriodMs);
  connect(&retentionCatchUp_, &QTimer::timeout, this, &MonitorWindow::catchUpRetention);
  connect(playButton_, &QPushButton::clicked, this, &MonitorWindow::openPlayer);
}

void MonitorWindow::runDetectionTick() {
  if (tickRunning_) return;
  const QScopedValueRollback<bool> running(tickRunning_, true);
  RecordingControl& recording = ctx_.recording;
  DetectionState& detection = ctx_.detection;
  const Clock& clock = *ctx_.services.clock;
  const std::int64_t startMs = clock.uptimeMs();
  // A minimised window's control takes a frame only when a tick needs one.
  if (preview_->onDemand()) preview_->refresh();
  // The previous tick's view not shown yet (no frame came meanwhile) shows now.
  showTickView();
  // Until the source has given its first picture the control shows only its notice
  // (connecting, no camera found): there is nothing to watch yet, and the notice is no alarm.
  // A source lost after that is watched on: its notice is a change of picture.
  if (preview_->shownFrame().isNull()) return;

  // The control's client area from (0, 0) to (w, h) inclusive, as painted: one column and one
  // row more than the control, both black. The control paints itself whether the window is
  // shown, covered or minimised, so watching goes on in all three; a hidden control gives an
  // empty frame.
  // The frame is the control's own painted picture, not a copy; a row and the alarm picture
  // take it as it is (with the extra black column and row), the debug folder as BMP bytes, and
  // a quiet tick converts nothing.
  DetectorFrame& frame = capturedFrame_;
  capture_.frame(preview_, 0, 0, preview_->width(), preview_->height(), frame,
                 WhenMinimised::AsPainted);
  if (debugFolder_.present(ctx_.services.debugFolder, startMs)) {
    writeDebugFrame(ctx_.services.debugFolder, startMs, frame, &ctx_.debugFrameFloor);
  }

  // The first row of a recording carries its first frame, whatever the detector makes of it.
  if (recording.recording() && recording.firstFramePending()) {
    showRecording(recording.recordFirstFrame(frame.image()), MessageWay::BoxAfterTick);
  }

  // The sliders cannot move while the tick runs: one reading serves every sample point. The
  // frame becomes the detector's previous one (detection.prevFrame). The detector is the one
  // the settings chose; both show their own strength and map.
  const DetectionStep step =
      runDetector(frame, preview_->framesShown(), preview_->size(), noiseFilterSlider_->position(),
                  allowanceSlider_->position(), detection);
  const DetectorFrame& current = detection.prevFrame;
  // The map's own pixels, handed over as an image, and only the part the small canvas shows:
  // decoding BMP bytes of the whole map would give the same picture at many times the cost.
  tickView_.pending = true;
  tickView_.map = bitmapToImage(detection.diffMap, diffMap_->contentsRect().size());
  tickView_.strength = step.strength;
  tickView_.alarm = step.alarm;
  tickView_.alarmPicture = QImage();
  strength_ = step.strength;

  if (step.alarm) {
    // Every outlet hears the alarm once (the tone, the command, the notification, the tray,
    // the page), with the frame as captured, from which the row's JPEG is made too.
    tickView_.alarmPicture = current.image();
    const QDateTime now = QDateTime::currentDateTime();
    ctx_.events.raise(MonitorEvent::alarm(current.image(), now));
    lastAlarmEpochMs_ = now.toMSecsSinceEpoch();
    if (recording.recording()) {
      showRecording(recording.recordAlarmTick(current.image()), MessageWay::BoxAfterTick);
    }
    detection.lastAlarmMs = clock.uptimeMs();
  } else {
    showRecording(recording.recordQuietTick(), MessageWay::BoxAfterTick);
  }
  // The steady detector tells a camera covered, dazzled or turned: new frames unlike the room
  // for kTamperFrames in a row. Told once, until the room is seen again.
  const bool tampered =
      detection.detector == DetectorKind::Steady && detection.steady.unlikeFrames >= kTamperFrames;
  if (tampered && !tamperHeard_) {
    ctx_.events.raise(MonitorEvent::tamper(current.image(), QDateTime::currentDateTime(),
                                           QStringLiteral("画面与房间不符：镜头被遮挡、被强光照射或"
                                                          "摄像头被转动")));
  }
  tamperHeard_ = tampered;
  refreshStatus();
  // A frame shown as it comes is painted within a tick: the strength, the map and the alarm
  // picture are painted with it, one repaint of the window rather than two (each costs a round
  // trip to the X server). Otherwise they show now.
  if (!preview_->framesAnnounced()) showTickView();
}

void MonitorWindow::showTickView() {
  if (!tickView_.pending) return;
  tickView_.pending = false;
  diffMap_->setPictureImage(tickView_.map);
  strengthLabel_->setText(QString::number(tickView_.strength));
  if (tickView_.alarm) alarmPicture_->setPictureImage(tickView_.alarmPicture);
  tickView_.alarmPicture = QImage();
}

void MonitorWindow::showRecording(const RecordingView& view, MessageWay way) {
  if (view.caption) recordButton_->setText(*view.caption);
  if (view.timerPeriodMs) recordingTimer_->setPeriod(*view.timerPeriodMs);
  if (tray_) updateTray();
  if (ctx_.recording.recording() != recordingHeard_) {
    recordingHeard_ = ctx_.recording.recording();
    ctx_.events.raise(MonitorEvent::recordingChanged(recordingHeard_, view.message));
    refreshStatus();
  }
  if (!view.hasMessage()) return;
  switch (way) {
    case MessageWay::Box:
      ctx_.runtime.messageBox(view.message, kErrorTitle);
      return;
    case MessageWay::Notice:
      ctx_.services.dialogs->notice(view.message, kErrorTitle);
      return;
    case MessageWay::BoxAfterTick:
      break;
  }
  FormRuntime* runtime = &ctx_.runtime;
  QTimer::singleShot(
      0, this, [runtime, message = view.message] { runtime->messageBox(message, kErrorTitle); });
}

void MonitorWindow::clickRecordButton() {
  setRecording(recordButton_->text() == QString::fromUtf8(RecordingControl::kStartCaption));
}

RecordOutcome MonitorWindow::setRecording(bool on, Asker asker) {
  const RecordingView view = ctx_.recording.switchTo(on, limitEdit_->text());
  showRecording(view, asker == Asker::Page ? MessageWay::Notice : MessageWay::Box);
  return {ctx_.recording.recording(), view.message};
}

void MonitorWindow::updateTray() {
  // Never live yet (no camera, or still connecting) tells the same as lost.
  tray_->update(preview_->isLive()
                    ? (recordingOn() ? MonitorTray::State::Recording : MonitorTray::State::Watching)
                    : MonitorTray::State::CameraLost,
                recordingOn());
}

void MonitorWindow::showRecordingTime() {
  showRecording(ctx_.recording.timerTick(), MessageWay::Box);
  if (ctx_.recording.retentionBehind()) {
    if (!retentionCatchUp_.isActive()) retentionCatchUp_.start();
  } else {
    retentionCatchUp_.stop();
  }
}

void MonitorWindow::catchUpRetention() {
  ctx_.recording.retain(QDateTime::currentDateTime());
  if (!ctx_.recording.retentionBehind()) retentionCatchUp_.stop();
}

void MonitorWindow::readSamplingStepX() {
  ctx_.detection.sampleStepX = clampToInt32(textToWholeNumber(stepXEdit_->text()));
}

void MonitorWindow::readSamplingStepY() {
  ctx_.detection.sampleStepY = clampToInt32(textToWholeNumber(stepYEdit_->text()));
}

void MonitorWindow::showNoiseFilter() {
  noiseFilterLabel_->setText(QStringLiteral("过滤噪点: ") +
                             wholeNumberText(noiseFilterSlider_->position()));
}

void MonitorWindow::showAllowance() {
  allowanceLabel_->setText(QStringLiteral("允许噪点:") +
                           wholeNumberText(allowanceSlider_->position()));
}

void MonitorWindow::startDetection() {
  startDelayTimer_->setPeriod(0);
  detectionTimer_->setPeriod(kDetectionPeriodMs);
}

void MonitorWindow::openHomePage() { ctx_.runtime.openUrl(homePageAddress(ctx_.services.runDir)); }

void MonitorWindow::created() {
  // The first comparison is against a blank frame of the control's size.
  ctx_.detection.prevFrame.createBlank(preview_->width(), preview_->height(), kFrameBitDepth);
  readSamplingStepY();
  readSamplingStepX();
  showNoiseFilter();
  ctx_.jpeg.startSession();
  // Headless, nobody is at this computer to read the home page.
  if (ctx_.headless) return;
  ctx_.runtime.openUrl(homePageAddress(ctx_.services.runDir));
  homePageTimer_->setPeriod(kHomePagePeriodMs);
}

void MonitorWindow::firstActivated() {
  // Connect the camera: the video control retries by itself (every 500 ms for a camera) and
  // says meanwhile that it is connecting; wait for its first picture while events go on.
  QPointer<MonitorWindow> self(this);
  preview_->setSource(ctx_.cameraNumber);
  preview_->setPreview(true, kPreviewRateMs);
  while (!preview_->isLive()) {
    FormRuntime::delayWithEvents(kPreviewRateMs);
    // The window may have been closed during the wait: stop touching it.
    if (!self) return;
    if (closing_) {
      preview_->setPreview(false, -1);
      return;
    }
  }
  setAlwaysOnTop(true);
  ctx_.recording.setDatabasePath(prepareRecordingStore(ctx_.services.dataDir, ctx_.database));
  ctx_.recording.expectFirstFrame();
  // As a click on the button would: its limit box, its free-space guard, its messages. A
  // restart after a crash records on into the same database.
  if (ctx_.autoRecord) setRecording(true);
}

void MonitorWindow::openPlayer() {
  setAlwaysOnTop(false);
  detectionTimer_->setPeriod(0);
  // The player deletes itself when it closes; its close brings monitoring back.
  const PlaybackLinks links{&ctx_.database, &ctx_.playback, &ctx_.runtime, ctx_.services.keys,
                            ctx_.recording.databasePath()};
  // Retention renumbers the rows the player shows: it waits until the player closes.
  ctx_.recording.setPlayerOpen(true);
  auto* player = new PlaybackWindow(links, [this] {
    ctx_.recording.setPlayerOpen(false);
    detectionTimer_->setPeriod(kDetectionPeriodMs);
    setAlwaysOnTop(true);
  });
  player->loadModal(this, [this] { return ctx_.runtime.exitRequested(); });
}

bool MonitorWindow::canBeClosed() {
  ctx_.jpeg.endSession();
  closing_ = true;
  return true;
}

}  // namespace movarix
