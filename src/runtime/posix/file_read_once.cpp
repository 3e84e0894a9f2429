#include "runtime/file_read_once.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace movarix {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// O_NONBLOCK lets the open of a FIFO return at once (it is then refused as no regular file);
// it does nothing to a regular file's reads.
FileReadOnce readFileOnce(const QString& path) {
  FileReadOnce r;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT) {
      // A link whose target is missing is there all the same, and no regular file.
      r.outcome = ::lstat(name.constData(), &link) == 0 ? FileReadOnce::Outcome::NotRegular
                                                        : FileReadOnce::Outcome::Missing;
    } else {
      r.outcome = FileReadOnce::Outcome::Unreadable;
      r.error = systemError(error);
    }
    return r;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    r.outcome = FileReadOnce::Outcome::Unreadable;
    r.error = systemError(errno);
  } else if (!S_ISREG(info.st_mode)) {
    r.outcome = FileReadOnce::Outcome::NotRegular;
  } else {
    r.outcome = FileReadOnce::Outcome::Read;
    r.ownedByUser = info.st_uid == ::getuid();
    r.othersMayRead = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    r.othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        r.bytes.append(buffer, got);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        r.outcome = FileReadOnce::Outcome::Unreadable;
        r.error = systemError(errno);
        r.bytes.clear();
        break;
      }
    }
  }
  ::close(fd);
  return r;
}

}  // namespace movarix
