#pragma once
// The page's password: only a salted slow hash of it is ever stored (Argon2id, libsodium's
// crypto_pwhash_str), and a password is checked against it in constant time.

#include <QByteArray>

namespace movarix {

// The text to store for password: "$argon2id$v=19$m=...,t=...,p=...$salt$hash". Empty when the
// hash could not be made (out of memory).
QByteArray hashPassword(const QByteArray& password);
// Whether password is the one hashed; false for any hash this program does not accept.
bool verifyPassword(const QByteArray& storedHash, const QByteArray& password);
// Whether storedHash is an Argon2id hash of at least 19 MiB and two passes, and at most 24 MiB
// (each check runs inside the monitor); any other (or plain text) is refused, and the page stays
// off until the password is set again.
bool passwordHashAcceptable(const QByteArray& storedHash);

}  // namespace movarix
