#include "runtime/file_no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace movarix {

// Qt has no open that refuses to follow a symbolic link, so this one is POSIX. O_NONBLOCK
// keeps a FIFO at that name from blocking the user-interface thread; it does nothing to a
// regular file.
namespace {

bool writeNoFollow(const QString& path, const QByteArray& bytes, mode_t mode, bool setMode) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // An existing file keeps its mode through open(): it is set on the open file itself.
  if (ok && setMode && (info.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
  const char* data = bytes.constData();
  qsizetype left = ok ? bytes.size() : 0;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += written;
    left -= written;
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool writeFileNoFollow(const QString& path, const QByteArray& bytes) {
  return writeNoFollow(path, bytes, 0644, false);
}

bool writeOwnerOnlyFileNoFollow(const QString& path, const QByteArray& bytes) {
  return writeNoFollow(path, bytes, 0600, true);
}

}  // namespace movarix
