#pragma once
// Writing a whole file without following a symbolic link at its name. The implementation is
// chosen by the build for the platform: POSIX has an open that refuses links; elsewhere the
// files go into folders only an administrator can create, where the links are theirs.

#include <QByteArray>
#include <QString>

namespace movarix {

// Creates or truncates the file at path and writes bytes into it; a symbolic link at that
// name is left alone, and so is anything that is not a regular file (a FIFO or a device).
// Never blocks on a FIFO. Returns true when every byte was written and the file was closed
// without error.
bool writeFileNoFollow(const QString& path, const QByteArray& bytes);

}  // namespace movarix

namespace movarix {

// The same for a file that holds secrets: it is readable and writable by its owner alone
// (mode 600) before its first byte is written, an existing file included.
bool writeOwnerOnlyFileNoFollow(const QString& path, const QByteArray& bytes);

}  // namespace movarix
