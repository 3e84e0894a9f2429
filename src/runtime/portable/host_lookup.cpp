#include "runtime/host_lookup.h"

#include <QHostInfo>

namespace movarix {

// Qt's lookup, where getaddrinfo is not taken for granted. It keeps a cache of Qt's, so a
// lookup still running when the program shuts down may outlive it.
std::vector<QHostAddress> lookUpHost(const std::string& host, int, QString* error) {
  const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
  if (info.error() != QHostInfo::NoError) {
    if (error) *error = info.errorString();
    return {};
  }
  const QList<QHostAddress> found = info.addresses();
  if (found.isEmpty() && error) *error = QStringLiteral("the resolver gave no address");
  return {found.begin(), found.end()};
}

}  // namespace movarix
