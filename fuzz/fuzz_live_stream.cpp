// Bytes as a camera's server might send them, through the live path in order: the reply's
// header, the body cut into pieces at places the input chooses and split into pictures, and
// each picture decoded as the preview decodes it. Whatever came before, a good picture still
// decodes after it. The reply's WWW-Authenticate values, and the input's first line taken as
// one more, go through the challenge parser and the answer builders: whatever the challenge,
// the user and the password, an answer never holds a CR or an LF.
#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "picture/jpeg.h"
#include "sources/http_digest.h"
#include "sources/http_reply.h"
#include "sources/multipart_splitter.h"

namespace {

QByteArray goodPicture() {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkMagenta);
  movarix::JpegEncoder encoder;
  encoder.startSession();
  QByteArray jpeg;
  if (!encoder.encode(picture, jpeg)) __builtin_trap();
  return jpeg;
}

// The cut points come from the input itself, so that a run is repeatable.
std::uint32_t seedOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size && i < 64; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// An answer holding a line end would end the Authorization line and add lines of the
// server's or the address's choosing.
void checkAnswer(const QByteArray& answer) {
  if (answer.contains('\r') || answer.contains('\n')) std::abort();
}

// Each challenge answered with a plain user and with the user and password the input gives.
void answerChallenges(const QByteArray& input, QList<QByteArray> values) {
  values.append(input.left(input.indexOf('\n')));
  const QString users[2][2] = {
      {QStringLiteral("cam"), QStringLiteral("pass word")},
      {QString::fromUtf8(input.left(16)), QString::fromUtf8(input.mid(16, 16))}};
  const movarix::AuthOffer offer = movarix::parseAuthOffer(values);
  for (const auto& [user, password] : users) {
    checkAnswer(movarix::basicAuthorization(user, password));
    if (offer.digest) {
      checkAnswer(movarix::digestAuthorization(*offer.digest, user, password, "GET", "/video?a=1",
                                               "0a4f113b", 1));
    }
    for (const QByteArray& value : values) {
      for (const QByteArray& challenge : movarix::splitChallenges(value)) {
        if (const auto digest = movarix::parseDigestChallenge(challenge)) {
          checkAnswer(
              movarix::digestAuthorization(*digest, user, password, "GET", "/", "c0ffee", 2));
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QByteArray good = goodPicture();
  static movarix::JpegDecoder decoder;
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  qsizetype bodyAt = 0;
  const qsizetype headerEnd = movarix::replyHeaderEnd(input, 0, bodyAt);
  QByteArray contentType;
  QList<QByteArray> challenges;
  if (headerEnd >= 0) {
    const std::optional<movarix::HttpReply> reply = movarix::parseHttpReply(input.left(headerEnd));
    if (reply) {
      contentType = reply->contentType;
      challenges = reply->challenges;
    }
  } else {
    bodyAt = 0;
  }
  answerChallenges(input, challenges);
  // A reply without a usable type still has its body split, as a camera's would be.
  movarix::MultipartSplitter splitter(contentType, 256 * 1024);
  if (!splitter.splitting()) {
    splitter = movarix::MultipartSplitter("multipart/x-mixed-replace; boundary=frame", 256 * 1024);
  }
  std::uint32_t random = seedOf(data, size);
  const auto* goodBytes = reinterpret_cast<const unsigned char*>(good.constData());
  for (qsizetype at = bodyAt; at < input.size();) {
    random = random * 1664525u + 1013904223u;
    const qsizetype n = std::min<qsizetype>(input.size() - at, 1 + (random >> 16) % 9000);
    bool taken = false;
    if (random & 1) {
      std::memcpy(splitter.room(n), input.constData() + at, static_cast<std::size_t>(n));
      taken = splitter.took(n);
    } else {
      taken = splitter.feed(input.constData() + at, n);
    }
    if (!taken) {
      if (splitter.reason().isEmpty()) __builtin_trap();  // a refusal always says why
      break;
    }
    at += n;
    movarix::MultipartSplitter::Picture picture;
    if (!splitter.takePicture(picture)) continue;
    if (picture.size < 0 || picture.offset < 0 ||
        picture.offset + picture.size > picture.bytes.size())
      __builtin_trap();
    (void)decoder.decodeFitted(picture.data(), static_cast<std::size_t>(picture.size),
                               QSize(336, 264));
    if (decoder.decodeFitted(goodBytes, std::size_t(good.size()), QSize(20, 15)).isNull())
      __builtin_trap();
  }
  return 0;
}
