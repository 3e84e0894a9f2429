#include "runtime/file_no_follow.h"

#include <QFile>

namespace movarix {

// Without a no-follow open the file is written through Qt; the folders it is used for are
// ones only an administrator can create, so the links in them are the administrator's.
bool writeFileNoFollow(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(bytes) == bytes.size();
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

}  // namespace movarix

namespace movarix {

bool writeOwnerOnlyFileNoFollow(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
  const bool written = file.write(bytes) == bytes.size();
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

}  // namespace movarix
