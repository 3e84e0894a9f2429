// Every curl channel against receivers of the tests' own on 127.0.0.1 (tests/tools/push_stub.py):
// one table of channel x answer -> the attempts the receiver saw, the picture as it arrived
// (decoded and compared with the frame), and what the program told.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <mutex>

#include "outlets/curl_channels.h"
#include "outlets/push_delivery.h"
#include "picture/jpeg.h"
#include "support/push_stub.h"

namespace movarix {
namespace {

enum class Channel { Ntfy, Telegram, Webhook, Mail };
enum class Answer {
  Delivered,
  ServerErrorThenDelivered,
  TooManyThenDelivered,
  Refused,
  CertificateRefused,
  NeverAnswers
};

const char* channelName(Channel c) {
  switch (c) {
    case Channel::Ntfy:
      return "ntfy";
    case Channel::Telegram:
      return "telegram";
    case Channel::Webhook:
      return "webhook";
    case Channel::Mail:
      break;
  }
  return "email";
}

// A frame with something in it: JPEG's losses show as a small difference, a wrong picture as a
// large one.
QImage frame(int width, int height) {
  QImage i(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) i.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
  }
  return i;
}

double meanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

// The picture's bytes in a request the receiver saw.
QByteArray pictureIn(Channel c, const QJsonObject& request) {
  const QJsonObject parts = request.value(QStringLiteral("parts")).toObject();
  QString data;
  switch (c) {
    case Channel::Ntfy:
      data = request.value(QStringLiteral("body")).toString();
      break;
    case Channel::Telegram:
      data =
          parts.value(QStringLiteral("photo")).toObject().value(QStringLiteral("data")).toString();
      break;
    case Channel::Webhook:
      data = parts.value(QStringLiteral("picture"))
                 .toObject()
                 .value(QStringLiteral("data"))
                 .toString();
      break;
    case Channel::Mail:
      data = parts.value(QStringLiteral("alarm.jpg"))
                 .toObject()
                 .value(QStringLiteral("data"))
                 .toString();
      break;
  }
  return QByteArray::fromBase64(data.toLatin1());
}

class PushChannelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    certificates_ = test::makeTestCertificates(folder_->path());
  }
  static void TearDownTestSuite() { delete folder_; }
  static QString file(const char* name) { return folder_->filePath(QString::fromLatin1(name)); }

  static QTemporaryDir* folder_;
  static bool certificates_;
};
QTemporaryDir* PushChannelsTest::folder_ = nullptr;
bool PushChannelsTest::certificates_ = false;

TEST_F(PushChannelsTest, ChannelByAnswer) {
  if (!certificates_) GTEST_SKIP() << "no openssl to make the receivers' certificates";
  struct Row {
    Channel channel;
    Answer answer;
    std::size_t attempts;  // the receiver saw
    SendResult::Outcome outcome;
    const char* told;  // the line told, "" for none
  };
  using O = SendResult::Outcome;
  std::vector<Row> rows;
  for (Channel c : {Channel::Ntfy, Channel::Telegram, Channel::Webhook}) {
    rows.push_back({c, Answer::Delivered, 1, O::Delivered, ""});
    rows.push_back({c, Answer::ServerErrorThenDelivered, 2, O::Delivered, ""});
    rows.push_back({c, Answer::TooManyThenDelivered, 2, O::Delivered, ""});
    rows.push_back({c, Answer::Refused, 1, O::Refused, "refused (HTTP 401)"});
    rows.push_back({c, Answer::CertificateRefused, 0, O::Refused, "certificate refused"});
    rows.push_back({c, Answer::NeverAnswers, 1, O::Retry, ""});
  }
  rows.push_back({Channel::Mail, Answer::Delivered, 1, O::Delivered, ""});
  rows.push_back({Channel::Mail, Answer::ServerErrorThenDelivered, 2, O::Delivered, ""});
  rows.push_back({Channel::Mail, Answer::Refused, 1, O::Refused, "refused (SMTP 550)"});
  rows.push_back({Channel::Mail, Answer::CertificateRefused, 0, O::Refused, "certificate refused"});
  rows.push_back({Channel::Mail, Answer::NeverAnswers, 0, O::Retry, ""});

  const QImage picture = frame(1600, 900);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(channelName(row.channel)) + " answer " +
                 std::to_string(int(row.answer)));
    const bool mail = row.channel == Channel::Mail;
    QString script = QStringLiteral("200");
    switch (row.answer) {
      case Answer::Delivered:
      case Answer::CertificateRefused:
        script = mail ? QStringLiteral("250") : QStringLiteral("200");
        break;
      case Answer::ServerErrorThenDelivered:
        script = mail ? QStringLiteral("451,250") : QStringLiteral("500,200");
        break;
      case Answer::TooManyThenDelivered:
        script = QStringLiteral("429:1,200");
        break;
      case Answer::Refused:
        script = mail ? QStringLiteral("550") : QStringLiteral("401");
        break;
      case Answer::NeverAnswers:
        script = QStringLiteral("hang");
        break;
    }
    const bool silent = mail && row.answer == Answer::NeverAnswers;
    const QString mode = silent ? QStringLiteral("silent")
                         : mail ? QStringLiteral("smtp")
                                : QStringLiteral("http");
    QStringList tls;
    if (mail || row.answer == Answer::CertificateRefused)
      tls = {file("leaf.pem"), file("leaf.key")};
    if (silent) tls.clear();
    test::PushStub stub(mode, script, tls);
    ASSERT_GT(stub.port(), 0);
    const QString base = QStringLiteral("%1://127.0.0.1:%2")
                             .arg(tls.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
                             .arg(stub.port());
    // The receivers' authority, except where the certificate is to be refused.
    const CurlCommon common{row.answer == Answer::CertificateRefused ? QString() : file("ca.pem")};
    std::unique_ptr<PushChannel> channel;
    switch (row.channel) {
      case Channel::Ntfy:
        channel = makeNtfyChannel({base + QStringLiteral("/alarms"), QStringLiteral("tk_secret")},
                                  common);
        break;
      case Channel::Telegram:
        channel = makeTelegramChannel(
            {QStringLiteral("123:bot-secret"), QStringLiteral("42"), base}, common);
        break;
      case Channel::Webhook:
        channel = makeWebhookChannel({base + QStringLiteral("/hook")}, common);
        break;
      case Channel::Mail:
        channel = makeMailChannel({QStringLiteral("smtp://127.0.0.1:%1").arg(stub.port()),
                                   QStringLiteral("me"),
                                   QStringLiteral("mail-secret"),
                                   QStringLiteral("cam@example.org"),
                                   {QStringLiteral("me@example.org")}},
                                  common);
        break;
    }
    DeliveryPolicy policy;
    // Short waits between tries, except after a time-out: the test looks at that one attempt.
    policy.firstBackoffMs = row.answer == Answer::NeverAnswers ? 600'000 : 20;
    policy.limits = {2'000, 1'500};
    std::mutex mutex;
    QStringList told;
    ChannelWorker worker(std::move(channel), policy, [&](const QString& line) {
      const std::lock_guard lock(mutex);
      told << line;
    });
    PushMessage m;
    m.kind = PushMessage::Kind::Episode;
    m.when = QDateTime(QDate(2026, 12, 14), QTime(14, 7, 9));
    m.title = QStringLiteral("运动报警");
    m.text = QStringLiteral("时间 2026-12-14 14:07:09");
    m.record = 17;
    m.picture = std::make_shared<const PushPicture>(picture);
    worker.post(m);
    // Wait for the outcome itself: delivered, given up, or (never answering) a failure seen.
    ASSERT_TRUE(test::waitFor(
        [&] {
          const ChannelStatus s = worker.status();
          switch (row.outcome) {
            case O::Delivered:
              return s.delivered == 1;
            case O::Refused:
              return s.givenUp == 1;
            case O::Retry:
              return !s.lastFailureReason.isEmpty();
          }
          return false;
        },
        30'000));
    const ChannelStatus status = worker.status();
    if (row.outcome == O::Retry) {
      EXPECT_EQ(status.lastFailureReason, QStringLiteral("time-out"));
      EXPECT_EQ(status.queued, 1u) << "kept for another try";
    }
    EXPECT_EQ(worker.stop(0), row.outcome == O::Retry ? 1u : 0u);
    const std::vector<QJsonObject> seen = stub.requests();
    EXPECT_EQ(seen.size(), row.attempts);
    {
      const std::lock_guard lock(mutex);
      if (*row.told) {
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(told[0], QStringLiteral("%1: %2").arg(QLatin1String(channelName(row.channel)),
                                                        QLatin1String(row.told)));
      } else {
        EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();
      }
      for (const QString& line : told) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << "a secret is never told";
      }
    }
    if (row.answer == Answer::TooManyThenDelivered) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_GE(seen[1].value(QStringLiteral("at")).toDouble() -
                    seen[0].value(QStringLiteral("at")).toDouble(),
                0.95)
          << "Retry-After: 1 is honoured";
    }
    if (row.outcome != O::Delivered) continue;
    // The picture as it arrived: at most 1280 wide, at most 300 KB, the frame's.
    const QByteArray jpeg = pictureIn(row.channel, seen.back());
    EXPECT_LE(jpeg.size(), PushPicture::kMaxBytes);
    const QImage arrived = decodeJpeg(jpeg);
    ASSERT_EQ(arrived.size(), QSize(1280, 720));
    EXPECT_LT(meanDifference(arrived, frame(1280, 720)), 4.0);
    const QJsonObject r = seen.back();
    const QJsonObject headers = r.value(QStringLiteral("headers")).toObject();
    switch (row.channel) {
      case Channel::Ntfy:
        EXPECT_EQ(r.value(QStringLiteral("path")).toString(), QStringLiteral("/alarms"));
        EXPECT_EQ(headers.value(QStringLiteral("Priority")).toString(), QStringLiteral("high"));
        EXPECT_EQ(headers.value(QStringLiteral("Authorization")).toString(),
                  QStringLiteral("Bearer tk_secret"));
        EXPECT_EQ(headers.value(QStringLiteral("Filename")).toString(),
                  QStringLiteral("alarm.jpg"));
        break;
      case Channel::Telegram: {
        EXPECT_EQ(r.value(QStringLiteral("path")).toString(),
                  QStringLiteral("/bot123:bot-secret/sendPhoto"));
        const QJsonObject parts = r.value(QStringLiteral("parts")).toObject();
        EXPECT_EQ(QByteArray::fromBase64(parts.value(QStringLiteral("chat_id"))
                                             .toObject()
                                             .value(QStringLiteral("data"))
                                             .toString()
                                             .toLatin1()),
                  QByteArray("42"));
        EXPECT_TRUE(QString::fromUtf8(QByteArray::fromBase64(parts.value(QStringLiteral("caption"))
                                                                 .toObject()
                                                                 .value(QStringLiteral("data"))
                                                                 .toString()
                                                                 .toLatin1()))
                        .startsWith(QStringLiteral("运动报警")));
        break;
      }
      case Channel::Webhook: {
        const QJsonObject parts = r.value(QStringLiteral("parts")).toObject();
        const QJsonObject event =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts.value(QStringLiteral("event"))
                                                               .toObject()
                                                               .value(QStringLiteral("data"))
                                                               .toString()
                                                               .toLatin1()))
                .object();
        EXPECT_EQ(event.value(QStringLiteral("event")).toString(), QStringLiteral("alarm"));
        EXPECT_EQ(event.value(QStringLiteral("time")).toString(),
                  QStringLiteral("2026-12-14T14:07:09"));
        EXPECT_EQ(event.value(QStringLiteral("record")).toInt(), 17);
        break;
      }
      case Channel::Mail:
        EXPECT_EQ(r.value(QStringLiteral("subject")).toString(), QStringLiteral("运动报警"));
        EXPECT_EQ(r.value(QStringLiteral("from")).toString(), QStringLiteral("cam@example.org"));
        EXPECT_EQ(r.value(QStringLiteral("login")).toString(), QStringLiteral("me"));
        break;
    }
  }
}

TEST(PushWords, EncodedWordsAndRetryAfter) {
  EXPECT_EQ(encodedWord(QStringLiteral("plain")), QByteArray("plain"));
  EXPECT_EQ(encodedWord(QStringLiteral("运动")),
            "=?UTF-8?B?" + QStringLiteral("运动").toUtf8().toBase64() + "?=");
  EXPECT_EQ(encodedWord(QStringLiteral("a\r\nInjected: x")), QByteArray("a  Injected: x"));
  const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC);
  EXPECT_EQ(retryAfterMs("120", now), 120'000);
  EXPECT_EQ(retryAfterMs(" 0 ", now), 0);
  EXPECT_EQ(retryAfterMs("-5", now), -1);
  EXPECT_EQ(retryAfterMs("soon", now), -1);
  EXPECT_EQ(retryAfterMs("", now), -1);
  EXPECT_EQ(retryAfterMs("Mon, 14 Dec 2026 08:00:30 GMT", now), 30'000);
}

}  // namespace
}  // namespace movarix
