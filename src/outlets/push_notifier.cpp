/*
 * Decides, on the user-interface thread, which monitor events become phone messages: heard()
 * reacts to each event as it arrives, and poll() reacts to time passing on the given clock, ending
 * an episode the tracker no longer holds open and telling a camera loss once it has lasted
 * cameraLostMs. Both build messages through hand(), which numbers them and adds the alarms link
 * before the sink. The flags kept between calls make each episode, loss and tamper be told once.
 */
#include "outlets/push_notifier.h"

#include <QTimer>

namespace movarix {

// episodes_ is built from rules_.gapMs after rules_ is moved in; this works only because rules_ is
// declared before episodes_, so reordering the fields would read a moved-from value.
PushNotifier::PushNotifier(const Clock& clock, const Arming& arming, NotifyRules rules, Sink sink)
    : clock_(clock),
      arming_(arming),
      rules_(std::move(rules)),
      sink_(std::move(sink)),
      episodes_(rules_.gapMs) {}

PushNotifier::~PushNotifier() = default;

void PushNotifier::startPolling(int periodMs) {
  // A second call deletes the earlier timer, so only one poll runs; the timer dies with the
  // notifier, and its callback with it.
  pollTimer_ = std::make_unique<QTimer>();
  QObject::connect(pollTimer_.get(), &QTimer::timeout, [this] { poll(); });
  pollTimer_->start(periodMs);
}

QString PushNotifier::linkToAlarms() const {
  if (rules_.webUrl.isEmpty()) return {};
  QString base = rules_.webUrl;
  // A webUrl of "x" or "x/" both give "x/alarms".
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + QStringLiteral("alarms");
}

QString PushNotifier::timeLine(const QDateTime& when) const {
  QString text = QStringLiteral("时间 ") + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (const QString link = linkToAlarms(); !link.isEmpty())
    text += QStringLiteral("\n查看 ") + link;
  return text;
}

void PushNotifier::hand(PushMessage message) {
  message.serial = ++serial_;
  message.link = linkToAlarms();
  sink_(message);
}

void PushNotifier::heard(const MonitorEvent& event) {
  const std::int64_t now = clock_.uptimeMs();
  switch (event.kind) {
    case MonitorEvent::Kind::Alarm: {
      // Disarmed, alarms are not pushed and start no episode: arming in the middle of a visit
      // tells its next alarm at once.
      if (!arming_.armed()) return;
      // The previous episode's end, when this alarm starts the next before a poll saw it end.
      const bool previousOpen = episodeOpen_ && !episodes_.open(now);
      // Read before alarm(now) changes the tracker, so an end told below describes the episode
      // that closed, not the one this alarm may begin.
      const Episode previous{episodes_.startMs(), episodes_.lastMs(), episodes_.alarms()};
      if (!episodes_.alarm(now)) return;
      // Must come before the fields below are overwritten: tellEpisodeEnd reads episodeLabel_ and
      // episodeStart_ of the closing episode and clears episodeOpen_, which is then set again for
      // the new one.
      if (previousOpen) tellEpisodeEnd(previous);
      episodeOpen_ = true;
      episodeStart_ = event.when;
      episodeLabel_ = event.label;
      PushMessage m;
      m.kind = PushMessage::Kind::Episode;
      m.when = event.when;
      m.label = event.label;
      m.title = QStringLiteral("运动报警");
      if (!event.label.isEmpty()) m.title += QStringLiteral(" · ") + event.label;
      m.text = timeLine(event.when);
      if (!event.picture.isNull()) m.picture = std::make_shared<const PushPicture>(event.picture);
      hand(std::move(m));
      return;
    }
    case MonitorEvent::Kind::Camera:
      if (event.cameraLost) {
        // Repeated loss events keep the first loss's time and reason; only poll() tells it, after
        // cameraLostMs.
        if (cameraLost_) return;
        cameraLost_ = true;
        cameraLostTold_ = false;
        cameraLostMs_ = now;
        cameraLostAt_ = QDateTime::currentDateTime();
        cameraLostReason_ = event.reason;
        return;
      }
      if (!cameraLost_) return;
      cameraLost_ = false;
      // Back within the wait: nothing was told, nothing is.
      if (!cameraLostTold_ || !arming_.armed()) return;
      {
        PushMessage m;
        m.kind = PushMessage::Kind::CameraBack;
        m.when = QDateTime::currentDateTime();
        m.title = QStringLiteral("摄像头已恢复");
        m.text = timeLine(m.when);
        hand(std::move(m));
      }
      return;
    case MonitorEvent::Kind::Tamper: {
      // Told once until tellEpisodeEnd clears tamperTold_; a tamper event while disarmed leaves
      // the flag unset.
      if (!arming_.armed() || tamperTold_) return;
      tamperTold_ = true;
      PushMessage m;
      m.kind = PushMessage::Kind::Tamper;
      m.when = event.when;
      m.title = QStringLiteral("摄像头被遮挡或移动");
      m.text = event.reason + QLatin1Char('\n') + timeLine(event.when);
      if (!event.picture.isNull()) m.picture = std::make_shared<const PushPicture>(event.picture);
      hand(std::move(m));
      return;
    }
    case MonitorEvent::Kind::Recording: {
      // A stop the user asked for says nothing; one by the disk guard or the cap has its words.
      if (event.recording || event.message.isEmpty() || !arming_.armed()) return;
      PushMessage m;
      m.kind = PushMessage::Kind::RecordingStopped;
      m.when = QDateTime::currentDateTime();
      m.title = QStringLiteral("录像已停止");
      m.text = event.message + QLatin1Char('\n') + timeLine(m.when);
      hand(std::move(m));
      return;
    }
  }
}

void PushNotifier::tellEpisodeEnd(const Episode& episode) {
  episodeOpen_ = false;
  // Tampering is told again in the next episode.
  tamperTold_ = false;
  if (!rules_.episodeEnd || !arming_.armed()) return;
  // Whole seconds are split into minutes and seconds: an episode from 0 to 125500 ms gives 125 s,
  // shown as 2 分 5 秒.
  const std::int64_t seconds = (episode.lastMs - episode.startMs) / 1000;
  PushMessage m;
  m.kind = PushMessage::Kind::EpisodeEnd;
  m.when = QDateTime::currentDateTime();
  m.label = episodeLabel_;
  m.title = QStringLiteral("报警结束");
  m.text = QStringLiteral("持续 %1 分 %2 秒，报警 %3 次\n开始 %4")
               .arg(seconds / 60)
               .arg(seconds % 60)
               .arg(episode.alarms)
               .arg(episodeStart_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  if (const QString link = linkToAlarms(); !link.isEmpty())
    m.text += QStringLiteral("\n查看 ") + link;
  hand(std::move(m));
}

void PushNotifier::poll() {
  const std::int64_t now = clock_.uptimeMs();
  if (episodeOpen_ && !episodes_.open(now)) {
    tellEpisodeEnd({episodes_.startMs(), episodes_.lastMs(), episodes_.alarms()});
  }
  // With cameraLostMs 30000, a loss heard at 10000 ms is told at the first poll at or after 40000
  // ms. The flag is set even when disarmed, so arming afterwards does not tell that loss.
  if (cameraLost_ && !cameraLostTold_ && now - cameraLostMs_ >= rules_.cameraLostMs) {
    cameraLostTold_ = true;
    if (!arming_.armed()) return;
    PushMessage m;
    m.kind = PushMessage::Kind::CameraLost;
    m.when = cameraLostAt_;
    m.title = QStringLiteral("摄像头已断开");
    m.text = QStringLiteral("自 %1 起").arg(cameraLostAt_.toString(QStringLiteral("HH:mm:ss")));
    if (!cameraLostReason_.isEmpty()) m.text += QStringLiteral("：") + cameraLostReason_;
    if (const QString link = linkToAlarms(); !link.isEmpty())
      m.text += QStringLiteral("\n查看 ") + link;
    hand(std::move(m));
  }
}

// Built apart from hand(), so serial stays 0 and made() does not count it; once marks it to be
// tried a single time and never retried.
PushMessage PushNotifier::testMessage(const QImage& picture) const {
  PushMessage m;
  m.kind = PushMessage::Kind::Test;
  m.when = QDateTime::currentDateTime();
  m.title = QStringLiteral("测试通知");
  m.text = QStringLiteral("Movarix 的通知可以送达。\n") + timeLine(m.when);
  m.link = linkToAlarms();
  if (!picture.isNull()) m.picture = std::make_shared<const PushPicture>(picture);
  m.once = true;
  return m;
}

}  // namespace movarix
