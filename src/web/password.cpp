#include "web/password.h"

#include <sodium.h>

#include <QRegularExpression>
#include <cstring>

namespace movarix {

namespace {

// Argon2id over 19 MiB with four passes. 19 MiB and two passes is the least that OWASP's
// password storage guidance gives for Argon2id; two more passes buy time rather than memory,
// because each check runs inside the monitor: libsodium's "interactive" limits (64 MiB) put the
// monitor 65 MB over its idle size at every login attempt (bench/web_attack.py under 10,000
// wrong passwords: +64.8 MB), past the 32 MB it may grow under attack. A check takes about
// 0.3 s here, which a login can afford once and a guesser pays each time.
constexpr unsigned long long kOpsLimit = 4;
constexpr std::size_t kMemLimit = 19u * 1024 * 1024;
// A stored hash is accepted between OWASP's least (19 MiB, two passes) and these, so that a
// hand-made hash can neither be weak nor make each login attempt take much memory or minutes.
constexpr unsigned long long kLeastOps = 2;
constexpr unsigned long long kMostOps = 16;
constexpr std::size_t kMostMem = 24u * 1024 * 1024;

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// libsodium reads its hash text as a fixed array of crypto_pwhash_STRBYTES characters; a shorter
// text is copied into one, zero-padded, so that nothing past the stored bytes is ever read.
bool toHashText(const QByteArray& stored, char (&text)[crypto_pwhash_argon2id_STRBYTES]) {
  if (stored.isEmpty() || stored.size() >= qsizetype(sizeof text)) return false;
  if (stored.contains('\0')) return false;
  std::memset(text, 0, sizeof text);
  std::memcpy(text, stored.constData(), std::size_t(stored.size()));
  return true;
}

}  // namespace

QByteArray hashPassword(const QByteArray& password) {
  if (!sodiumReady()) return {};
  char text[crypto_pwhash_argon2id_STRBYTES];
  if (crypto_pwhash_argon2id_str(text, password.constData(),
                                 static_cast<unsigned long long>(password.size()), kOpsLimit,
                                 kMemLimit) != 0)
    return {};
  return QByteArray(text);
}

bool verifyPassword(const QByteArray& storedHash, const QByteArray& password) {
  if (!sodiumReady() || !passwordHashAcceptable(storedHash)) return false;
  char text[crypto_pwhash_argon2id_STRBYTES];
  if (!toHashText(storedHash, text)) return false;
  // libsodium compares the computed hash with the stored one in constant time.
  return crypto_pwhash_argon2id_str_verify(text, password.constData(),
                                           static_cast<unsigned long long>(password.size())) == 0;
}

bool passwordHashAcceptable(const QByteArray& storedHash) {
  if (!sodiumReady()) return false;
  char text[crypto_pwhash_argon2id_STRBYTES];
  if (!toHashText(storedHash, text)) return false;
  // The whole text as hashPassword writes it: the parameters, a 16-byte salt and a 32-byte
  // hash in unpadded base64. needs_rehash reads only the parameters.
  static const QRegularExpression form(
      QStringLiteral("^\\$argon2id\\$v=19\\$m=(\\d{1,10}),t=(\\d{1,10}),p=1\\$[A-Za-z0-9+/"
                     "]{22}\\$[A-Za-z0-9+/]{43}$"));
  const QRegularExpressionMatch match = form.match(QString::fromLatin1(storedHash));
  if (!match.hasMatch()) return false;
  // -1: not an Argon2id hash at all; 0: exactly the parameters hashPassword uses now; 1: other
  // parameters, accepted within the bounds above.
  const int rehash = crypto_pwhash_argon2id_str_needs_rehash(text, kOpsLimit, kMemLimit);
  if (rehash < 0) return false;
  if (rehash == 0) return true;
  const unsigned long long memKiB = match.captured(1).toULongLong();
  const unsigned long long ops = match.captured(2).toULongLong();
  return memKiB >= kMemLimit / 1024 && memKiB <= kMostMem / 1024 && ops >= kLeastOps &&
         ops <= kMostOps;
}

}  // namespace movarix
