/*
 * Builds one push channel for each channel whose settings are complete and collects a text line
 * for each one left off. When any channel exists, it creates the notifier, whose messages go to
 * the hub through a callback, and starts its polling. The test path sends the notifier's test
 * message through the hub. runNotifyTest blocks the calling thread on a condition variable until
 * every asked channel has replied, and only then stops the hub. madeTestPicture draws a
 * stand-alone picture for when no source picture is at hand.
 */
#include "app/push_setup.h"

#include <QDateTime>
#include <QPainter>
#include <QUrl>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "outlets/curl_channels.h"

namespace movarix {

QStringList setUpPushes(AppContext& ctx, const Settings& s) {
  QStringList lines;
  const CurlCommon common{s.notifyCertificate};
  if (!s.ntfyUrl.isEmpty()) {
    ctx.pushes.add(makeNtfyChannel({s.ntfyUrl, s.ntfyToken}, common));
  }
  // Setting either Telegram key counts as asking for Telegram, so a lone token or chat id gives a
  // warning instead of being dropped silently.
  if (!s.telegramToken.isEmpty() || !s.telegramChat.isEmpty()) {
    if (s.telegramToken.isEmpty() || s.telegramChat.isEmpty()) {
      lines << QStringLiteral("Telegram needs both telegramToken and telegramChat; it stays off");
    } else {
      TelegramSettings t{s.telegramToken, s.telegramChat};
      // telegramApi replaces the TelegramSettings default only when it is set.
      if (!s.telegramApi.isEmpty()) t.api = s.telegramApi;
      ctx.pushes.add(makeTelegramChannel(t, common));
    }
  }
  if (!s.smtpUrl.isEmpty()) {
    const QString scheme = QUrl(s.smtpUrl).scheme();
    if (scheme != QLatin1String("smtps") && scheme != QLatin1String("smtp")) {
      lines << QStringLiteral(
          "smtpUrl is smtps://HOST:465 or smtp://HOST:587 (STARTTLS required); mail stays off");
    } else if (s.mailFrom.isEmpty() || s.mailTo.isEmpty()) {
      lines << QStringLiteral("mail needs mailFrom and mailTo; it stays off");
    } else {
      ctx.pushes.add(makeMailChannel(
          {s.smtpUrl, s.smtpUser, s.smtpPassword, s.mailFrom, s.mailTo.split(QLatin1Char(','))},
          common));
    }
  }
  if (!s.webhookUrl.isEmpty()) ctx.pushes.add(makeWebhookChannel({s.webhookUrl}, common));
  if (ctx.pushes.empty()) return lines;
  NotifyRules rules;
  // Example: notifyGapSeconds 30 gives 30000 ms. 0, which is also the unset value, gives
  // kNotifyEpisodeGapMs. The value is widened to 64 bits before the multiply.
  rules.gapMs =
      s.notifyGapSeconds > 0 ? std::int64_t{s.notifyGapSeconds} * 1000 : kNotifyEpisodeGapMs;
  rules.episodeEnd = s.notifyEnd;
  rules.webUrl = s.webUrl;
  PushHub& hub = ctx.pushes;
  // The callback holds ctx.pushes by reference, so the hub must outlive the notifier and anything
  // it posts.
  ctx.pushNotifier = std::make_unique<PushNotifier>(*ctx.services.clock, ctx.arming, rules,
                                                    [&hub](const PushMessage& m) { hub.post(m); });
  ctx.pushNotifier->startPolling();
  return lines;
}

int sendTestMessage(AppContext& ctx, const QImage& picture, TestReply reply) {
  // No notifier means no channel was added, because the notifier is made only when the hub is not
  // empty. reply is then never called.
  if (!ctx.pushNotifier) return 0;
  return ctx.pushes.test(ctx.pushNotifier->testMessage(picture), std::move(reply));
}

QImage madeTestPicture() {
  QImage picture(640, 480, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 640, 480);
  gradient.setColorAt(0, QColor(30, 60, 120));
  gradient.setColorAt(1, QColor(200, 120, 40));
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(36);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter,
                   QStringLiteral("Movarix\n") + QDateTime::currentDateTime().toString(
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  painter.end();
  return picture;
}

int runNotifyTest(AppContext& ctx, const QImage& picture) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    bool allDelivered = true;
  } shared;
  const int asked =
      sendTestMessage(ctx, picture, [&shared](const QString& channel, const SendResult& r) {
        // Replies arrive on the channels' worker threads, so the lock covers the printing as well
        // as the counters.
        const std::lock_guard lock(shared.mutex);
        std::printf("%s: %s\n", qPrintable(channel), qPrintable(r.reason));
        std::fflush(stdout);
        if (r.outcome != SendResult::Outcome::Delivered) shared.allDelivered = false;
        ++shared.answered;
        shared.done.notify_all();
      });
  if (asked == 0) {
    std::fprintf(stderr,
                 "movarix: no push channel is configured (ntfyUrl, telegramToken and "
                 "telegramChat, smtpUrl, webhookUrl)\n");
    return 1;
  }
  {
    // Each attempt ends within its own bound (AttemptLimits): the wait ends with them.
    std::unique_lock lock(shared.mutex);
    // The predicate covers replies that came in before the wait began, and spurious wakeups.
    shared.done.wait(lock, [&] { return shared.answered == asked; });
  }
  // The hub is stopped only after every reply has been counted, so the callbacks are done with
  // `shared`, which lives on this stack.
  ctx.pushes.stop(0);
  return shared.allDelivered ? 0 : 1;
}

}  // namespace movarix
