#include "runtime/file_read_once.h"

#include <QFile>
#include <QFileInfo>

namespace movarix {

// Without a descriptor to ask, the name is asked and then opened; the owner cannot be compared
// with the user running the program, and is taken for that user.
FileReadOnce readFileOnce(const QString& path) {
  FileReadOnce r;
  const QFileInfo info(path);
  if (!info.exists()) {
    r.outcome =
        info.isSymLink() ? FileReadOnce::Outcome::NotRegular : FileReadOnce::Outcome::Missing;
    return r;
  }
  if (!info.isFile()) {
    r.outcome = FileReadOnce::Outcome::NotRegular;
    return r;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    r.outcome = FileReadOnce::Outcome::Unreadable;
    r.error = file.errorString();
    return r;
  }
  r.bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    r.outcome = FileReadOnce::Outcome::Unreadable;
    r.error = file.errorString();
    r.bytes.clear();
    return r;
  }
  r.outcome = FileReadOnce::Outcome::Read;
  const QFileDevice::Permissions p = file.permissions();
  r.othersMayRead = (p & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0;
  r.othersMayWrite = (p & (QFileDevice::WriteGroup | QFileDevice::WriteOther)) != 0;
  return r;
}

}  // namespace movarix
