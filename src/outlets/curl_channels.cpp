/*
 * Sends one push per call over libcurl for four services. Each channel fills an Easy handle with
 * its URL, headers and body or MIME parts. Easy::perform adds the shared options (time limits,
 * allowed protocols, no redirects, CA file, callbacks, cancellation) and runs the transfer into an
 * Answer. judge turns that Answer into delivered, retry with an optional wait, or refused. The
 * body callback keeps at most kMaxAnswerBytes, the header callback picks out Retry-After, and the
 * progress callback aborts once cancel is set.
 */
#include "outlets/curl_channels.h"

#include <curl/curl.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>
#include <mutex>

namespace movarix {

namespace {

// libcurl's global set-up is not thread-safe in every build: once, before the first handle.
void curlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A Telegram caption holds at most 1,024 characters, a message 4,096.
constexpr qsizetype kCaptionChars = 1024;

// One transfer's outcome: code is curl's result, status is read after the transfer, body is filled
// by onBody and retryAfter by onHeader.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;  // HTTP status or the last SMTP reply code
  QByteArray body;
  QByteArray retryAfter;
};

// One easy handle with what it owns (headers, recipients, MIME parts), released on every path.
class Easy {
 public:
  // The comma operator runs curlOnce before curl_easy_init; a null handle is kept and perform
  // reports it as CURLE_OUT_OF_MEMORY.
  Easy() : handle_((curlOnce(), curl_easy_init())) {}
  // The lists and the MIME tree are owned here because curl holds only pointers to them during the
  // transfer; they are released however send returns.
  ~Easy() {
    if (mime_) curl_mime_free(mime_);
    if (headers_) curl_slist_free_all(headers_);
    if (recipients_) curl_slist_free_all(recipients_);
    if (handle_) curl_easy_cleanup(handle_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() const { return handle_; }
  // Lines accumulate in call order; a header with no value, such as "Expect:", makes curl drop
  // that header where it would add it itself (here the 100-continue wait before a large body).
  void header(const QByteArray& line) { headers_ = curl_slist_append(headers_, line.constData()); }
  void recipient(const QByteArray& address) {
    recipients_ = curl_slist_append(recipients_, address.constData());
  }
  curl_mime* mime() {
    if (!mime_) mime_ = curl_mime_init(handle_);
    return mime_;
  }
  // A null name leaves the part unnamed, as mail's body parts are; type, file name and transfer
  // encoding are set only when given. The first call creates the MIME tree that perform sends as
  // the body.
  void addPart(const char* name, const QByteArray& data, const char* type = nullptr,
               const char* fileName = nullptr, const char* encoder = nullptr) {
    curl_mimepart* part = curl_mime_addpart(mime());
    if (name) curl_mime_name(part, name);
    curl_mime_data(part, data.constData(), size_t(data.size()));
    if (type) curl_mime_type(part, type);
    if (fileName) curl_mime_filename(part, fileName);
    if (encoder) curl_mime_encoder(part, encoder);
  }
  // Sets the common options and runs the attempt.
  Answer perform(const AttemptLimits& limits, const CurlCommon& common,
                 const std::atomic<bool>& cancel, const char* protocols);

 private:
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* recipients_ = nullptr;
  curl_mime* mime_ = nullptr;
};

// Returns n even when it keeps less, since a smaller return makes curl stop with a write error;
// the excess is dropped while the transfer completes. With 64 KiB already kept, room is 0 and
// nothing more is appended.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t n = size * count;
  const qsizetype room = kMaxAnswerBytes - answer->body.size();
  if (room > 0) answer->body.append(data, std::min<qsizetype>(room, qsizetype(n)));
  return n;
}

// Called once per header line, status line included. Only a line's first 1,024 bytes are looked
// at; the name matches in any case and needs a value after it, so "Retry-After: 120\r\n" stores
// "120". A later Retry-After line replaces an earlier one.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t n = size * count;
  const QByteArray line = QByteArray(data, qsizetype(std::min<size_t>(n, 1024))).trimmed();
  static const QByteArray kName = "retry-after:";
  if (line.size() > kName.size() && line.left(kName.size()).toLower() == kName) {
    answer->retryAfter = line.mid(kName.size()).trimmed();
  }
  return n;
}

// Called during the transfer because CURLOPT_NOPROGRESS is 0 below; a non-zero return aborts with
// CURLE_ABORTED_BY_CALLBACK, which judge reports as a retry.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

Answer Easy::perform(const AttemptLimits& limits, const CurlCommon& common,
                     const std::atomic<bool>& cancel, const char* protocols) {
  Answer answer;
  if (!handle_) {
    answer.code = CURLE_OUT_OF_MEMORY;
    return answer;
  }
  CURL* h = handle_;
  // Keeps curl from using signals for its time-outs, which a program with several threads needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(limits.attemptMs));
  // A URL with any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which judge words as
  // "address not usable".
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // A 3xx answer is returned as it is, and judge then refuses it.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "movarix");
  const QByteArray certificate = common.certificate.toLocal8Bit();
  // An empty setting leaves curl's default store in use.
  if (!certificate.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, certificate.constData());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  // answer is a local of this call; the callbacks can use it because curl_easy_perform finishes
  // the whole transfer before returning.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
  if (headers_) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
  if (recipients_) curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients_);
  if (mime_) curl_easy_setopt(h, CURLOPT_MIMEPOST, mime_);
  answer.code = curl_easy_perform(h);
  // Read after failures too: for mail, judge's default branch sorts by the last SMTP reply, and
  // with no reply status stays 0.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// The outcome in a person's words; curl's own texts are generic (they never quote the address).
SendResult judge(const Answer& a, bool mail) {
  // curl's own result is judged first; only a finished transfer reaches the status checks below.
  // Network trouble and cancellation are retried; certificate, address and login problems are
  // refused.
  switch (a.code) {
    case CURLE_OK:
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return SendResult::retry(QStringLiteral("name unknown"));
    case CURLE_OPERATION_TIMEDOUT:
      return SendResult::retry(QStringLiteral("time-out"));
    case CURLE_COULDNT_CONNECT:
      return SendResult::retry(QStringLiteral("connection refused"));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return SendResult::refused(QStringLiteral("certificate refused"));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return SendResult::refused(QStringLiteral("address not usable"));
    case CURLE_LOGIN_DENIED:
      return SendResult::refused(QStringLiteral("refused (login)"));
    case CURLE_USE_SSL_FAILED:
      return SendResult::refused(QStringLiteral("refused (no STARTTLS)"));
    case CURLE_ABORTED_BY_CALLBACK:
      return SendResult::retry(QStringLiteral("cancelled"));
    default:
      // Other mail failures go by the last SMTP reply: 550 gives "refused (SMTP 550)", 451 gives
      // "server busy (SMTP 451)", and 0 falls through to curl's own text.
      if (mail && a.status >= 500) {
        return SendResult::refused(QStringLiteral("refused (SMTP %1)").arg(a.status));
      }
      if (mail && a.status >= 400) {
        return SendResult::retry(QStringLiteral("server busy (SMTP %1)").arg(a.status));
      }
      return SendResult::retry(
          QStringLiteral("network error (%1)").arg(QString::fromUtf8(curl_easy_strerror(a.code))));
  }
  // A finished SMTP transfer counts as delivered whatever its last reply code.
  if (mail) return SendResult::delivered();
  if (a.status >= 200 && a.status < 300) return SendResult::delivered();
  // 429, 408 and every 5xx are retried; a Retry-After of "120" gives a wait of 120000 ms, and no
  // usable header leaves -1.
  if (a.status == 429 || a.status == 408 || a.status >= 500) {
    std::int64_t after = retryAfterMs(a.retryAfter, QDateTime::currentDateTimeUtc());
    // The Bot API says how long in its answer too.
    if (after < 0 && a.status == 429) {
      // For a 429 the JSON body is consulted: parameters.retry_after of 5 gives 5000 ms; a missing
      // or non-integer value gives -1 and after stays -1.
      const QJsonObject o = QJsonDocument::fromJson(a.body).object();
      const int seconds = o.value(QStringLiteral("parameters"))
                              .toObject()
                              .value(QStringLiteral("retry_after"))
                              .toInt(-1);
      if (seconds >= 0) after = std::int64_t{seconds} * 1000;
    }
    const QString why = a.status == 429 ? QStringLiteral("too many requests (HTTP 429)")
                                        : QStringLiteral("server error (HTTP %1)").arg(a.status);
    return SendResult::retry(why, after);
  }
  // Everything else, a 3xx or a 4xx such as 401 or 404, is refused.
  return SendResult::refused(QStringLiteral("refused (HTTP %1)").arg(a.status));
}

// Publishes to the topic URL: the title goes in a Title header and the text in the body, or, with
// a picture, the text moves to a Message header and the JPEG becomes the body of a PUT.
class NtfyChannel : public PushChannel {
 public:
  NtfyChannel(NtfySettings s, CurlCommon c) : s_(std::move(s)), common_(std::move(c)) {}
  QString name() const override { return QStringLiteral("ntfy"); }
  SendResult send(const PushMessage& m, const AttemptLimits& limits,
                  const std::atomic<bool>& cancel) override {
    Easy easy;
    const QByteArray url = s_.url.toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    const QByteArray jpeg = m.picture ? m.picture->jpeg() : QByteArray();
    QByteArray body;
    easy.header("Title: " + encodedWord(m.title));
    // Other kinds send no Priority header.
    if (m.kind == PushMessage::Kind::Episode || m.kind == PushMessage::Kind::Tamper ||
        m.kind == PushMessage::Kind::CameraLost || m.kind == PushMessage::Kind::Test) {
      easy.header("Priority: high");
    }
    easy.header("Tags: " + QByteArray(pushEventName(m.kind)));
    if (!m.link.isEmpty()) easy.header("Click: " + m.link.toUtf8());
    if (!s_.token.isEmpty()) easy.header("Authorization: Bearer " + s_.token.toUtf8());
    if (!jpeg.isEmpty()) {
      // The picture is the body; the words go in a header (ntfy reads RFC 2047 words there).
      easy.header("Filename: alarm.jpg");
      easy.header("Message: " + encodedWord(m.text));
      body = jpeg;
      curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
      body = m.text.toUtf8();
    }
    easy.header("Expect:");
    // POSTFIELDS does not copy its data, so body must outlive perform, which it does as a local;
    // the explicit size sends every JPEG byte, zeros included. The request is a POST unless
    // CUSTOMREQUEST set PUT above.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    return judge(easy.perform(limits, common_, cancel, "http,https"), false);
  }

 private:
  NtfySettings s_;
  CurlCommon common_;
};

// Calls sendMessage without a picture and sendPhoto with one, as a multipart form carrying chat_id
// and either text or caption plus the photo.
class TelegramChannel : public PushChannel {
 public:
  TelegramChannel(TelegramSettings s, CurlCommon c) : s_(std::move(s)), common_(std::move(c)) {}
  QString name() const override { return QStringLiteral("telegram"); }
  SendResult send(const PushMessage& m, const AttemptLimits& limits,
                  const std::atomic<bool>& cancel) override {
    Easy easy;
    const QByteArray jpeg = m.picture ? m.picture->jpeg() : QByteArray();
    QString base = s_.api;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QByteArray url =
        (base + QStringLiteral("/bot") + s_.token +
         (jpeg.isEmpty() ? QStringLiteral("/sendMessage") : QStringLiteral("/sendPhoto")))
            .toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    // The title is the first line; left() counts UTF-16 units, so a 5,000-unit text is cut to
    // 4,096, or to 1,024 as a caption.
    const QString words = m.title + QLatin1Char('\n') + m.text;
    easy.addPart("chat_id", s_.chat.toUtf8());
    if (jpeg.isEmpty()) {
      easy.addPart("text", words.left(4096).toUtf8());
    } else {
      easy.addPart("caption", words.left(kCaptionChars).toUtf8());
      easy.addPart("photo", jpeg, "image/jpeg", "alarm.jpg");
    }
    easy.header("Expect:");
    return judge(easy.perform(limits, common_, cancel, "http,https"), false);
  }

 private:
  TelegramSettings s_;
  CurlCommon common_;
};

// Posts a multipart form with a compact JSON "event" part and, when a JPEG exists, a "picture"
// part. record is null unless positive, label and link are null when empty, so every key is
// present in every event.
class WebhookChannel : public PushChannel {
 public:
  WebhookChannel(WebhookSettings s, CurlCommon c) : s_(std::move(s)), common_(std::move(c)) {}
  QString name() const override { return QStringLiteral("webhook"); }
  SendResult send(const PushMessage& m, const AttemptLimits& limits,
                  const std::atomic<bool>& cancel) override {
    Easy easy;
    const QByteArray url = s_.url.toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    QJsonObject o;
    o.insert(QStringLiteral("event"), QLatin1String(pushEventName(m.kind)));
    o.insert(QStringLiteral("time"), m.when.toString(Qt::ISODate));
    o.insert(QStringLiteral("record"), m.record > 0 ? QJsonValue(qint64(m.record)) : QJsonValue());
    o.insert(QStringLiteral("label"), m.label.isEmpty() ? QJsonValue() : QJsonValue(m.label));
    o.insert(QStringLiteral("link"), m.link.isEmpty() ? QJsonValue() : QJsonValue(m.link));
    o.insert(QStringLiteral("title"), m.title);
    easy.addPart("event", QJsonDocument(o).toJson(QJsonDocument::Compact), "application/json");
    const QByteArray jpeg = m.picture ? m.picture->jpeg() : QByteArray();
    if (!jpeg.isEmpty()) easy.addPart("picture", jpeg, "image/jpeg", "alarm.jpg");
    easy.header("Expect:");
    return judge(easy.perform(limits, common_, cancel, "http,https"), false);
  }

 private:
  WebhookSettings s_;
  CurlCommon common_;
};

// An address as an SMTP path: "<a@b>".
QByteArray mailPath(const QString& address) {
  // " a@b " becomes "<a@b>"; text already starting with "<" is only trimmed.
  QString a = address.trimmed();
  if (!a.startsWith(QLatin1Char('<'))) a = QLatin1Char('<') + a + QLatin1Char('>');
  return a.toUtf8();
}

// Sends one SMTP message: the envelope sender and recipients go through curl options, and the
// message is a MIME tree of unnamed parts, a quoted-printable text part and, with a picture, a
// base64 JPEG, below Subject, From, To and Date headers.
class MailChannel : public PushChannel {
 public:
  MailChannel(MailSettings s, CurlCommon c) : s_(std::move(s)), common_(std::move(c)) {}
  QString name() const override { return QStringLiteral("email"); }
  SendResult send(const PushMessage& m, const AttemptLimits& limits,
                  const std::atomic<bool>& cancel) override {
    Easy easy;
    CURL* h = easy.get();
    const QByteArray url = s_.url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // smtp:// goes on only after STARTTLS: the password and the picture never cross in clear.
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    const QByteArray user = s_.user.toUtf8();
    const QByteArray password = s_.password.toUtf8();
    // With no user set, no login is attempted and the password is not passed.
    if (!user.isEmpty()) {
      curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    const QByteArray from = mailPath(s_.from);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
    QStringList to;
    // Blank entries are left out of both the envelope and the To header.
    for (const QString& t : s_.to) {
      if (t.trimmed().isEmpty()) continue;
      easy.recipient(mailPath(t));
      to << t.trimmed();
    }
    easy.header("Subject: " + encodedWord(m.title));
    easy.header("From: " + s_.from.trimmed().toUtf8());
    easy.header("To: " + to.join(QStringLiteral(", ")).toUtf8());
    // Local time with its offset, in the RFC 2822 form a Date header takes.
    easy.header("Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8());
    easy.addPart(nullptr, m.text.toUtf8(), "text/plain; charset=UTF-8", nullptr,
                 "quoted-printable");
    const QByteArray jpeg = m.picture ? m.picture->jpeg() : QByteArray();
    if (!jpeg.isEmpty()) easy.addPart(nullptr, jpeg, "image/jpeg", "alarm.jpg", "base64");
    return judge(easy.perform(limits, common_, cancel, "smtp,smtps"), true);
  }

 private:
  MailSettings s_;
  CurlCommon common_;
};

}  // namespace

QByteArray encodedWord(const QString& text) {
  QString t = text;
  // Line ends become blanks first, so a title cannot carry a second header line.
  t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  bool plain = true;
  for (const QChar c : t) {
    // Any character outside 0x20 to 0x7e, a tab included, turns the whole text into one base64
    // word; otherwise its Latin-1 bytes, equal to ASCII here, are returned, so "Motion at door"
    // stays as it is.
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) plain = false;
  }
  if (plain) return t.toLatin1();
  return "=?UTF-8?B?" + t.toUtf8().toBase64() + "?=";
}

std::int64_t retryAfterMs(const QByteArray& value, const QDateTime& nowUtc) {
  const QByteArray v = value.trimmed();
  if (v.isEmpty()) return -1;
  bool ok = false;
  const qlonglong seconds = v.toLongLong(&ok, 10);
  // A number is taken as seconds: "120" gives 120000, while a negative number or a year or more
  // gives -1.
  if (ok) return seconds >= 0 && seconds < 365LL * 86400 ? seconds * 1000 : -1;
  // An HTTP date is always GMT, in English: "Sun, 06 Nov 1994 08:49:37 GMT".
  QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(v),
                                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  // The parsed fields are taken as UTC, not converted from local time.
  at.setTimeSpec(Qt::UTC);
  if (!at.isValid()) return -1;
  // A date already past gives 0, not a negative wait.
  return std::max<std::int64_t>(0, nowUtc.msecsTo(at));
}

// Each factory only moves its settings into a new channel; nothing is checked or connected until
// send.
std::unique_ptr<PushChannel> makeNtfyChannel(NtfySettings settings, CurlCommon common) {
  return std::make_unique<NtfyChannel>(std::move(settings), std::move(common));
}
std::unique_ptr<PushChannel> makeTelegramChannel(TelegramSettings settings, CurlCommon common) {
  return std::make_unique<TelegramChannel>(std::move(settings), std::move(common));
}
std::unique_ptr<PushChannel> makeMailChannel(MailSettings settings, CurlCommon common) {
  return std::make_unique<MailChannel>(std::move(settings), std::move(common));
}
std::unique_ptr<PushChannel> makeWebhookChannel(WebhookSettings settings, CurlCommon common) {
  return std::make_unique<WebhookChannel>(std::move(settings), std::move(common));
}

}  // namespace movarix
