#pragma once
// movarix --web-password: asks for the page's password and stores its salted slow hash (never
// the password) in the settings file, which becomes readable by its owner alone.

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace movarix {

// The longest password taken, in bytes.
inline constexpr qsizetype kMaxWebPasswordBytes = 1024;
// The least length of the page's password, in characters: a guess of the page's password is
// paced by the login throttle, not stopped by it.
inline constexpr int kLeastWebPasswordChars = 10;

// Reads the password from in: twice without echo when in is a terminal (the prompts on err),
// once otherwise (a pipe: the first line). An empty password, two that differ or one too long
// are refused. Says what it did in one line on out (or why not on err). Returns the exit code:
// 0 stored, 1 refused or not written.
int runWebPassword(const QString& settingsPath, std::FILE* in, std::FILE* out, std::FILE* err);

// Puts key="value" into the general part of the INI file at path (its other lines left as
// they are, the file made when missing) and makes the file readable by its owner alone.
// False, with the reason in *why, when it cannot (not a regular file, not writable).
bool storeSetting(const QString& path, const QString& key, const QByteArray& value, QString* why);

}  // namespace movarix
