/*
 * Finds the help page and the data and settings folders from the executable's folder. An installed
 * layout is one with a help page under the share folder and none beside the executable. A writable
 * executable folder that is not an installed layout serves as its own data and settings folder;
 * otherwise the user's standard location is used.
 */
#include "runtime/program_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace movarix {
namespace {

QString installedHelpPage(const QString& exeDir) {
  return QDir::cleanPath(QDir(exeDir).filePath(QLatin1String(kInstalledShareDir) +
                                               QLatin1Char('/') + QLatin1String(kHelpPageName)));
}

QString besideExecutable(const QString& exeDir) {
  return QDir(exeDir).filePath(QLatin1String(kHelpPageName));
}

QString folderFor(const QString& exeDir, QStandardPaths::StandardLocation location,
                  MakeFolder make) {
  // An empty exeDir is returned as it is, and exeDir is also returned when Qt has no user
  // location.
  if (exeDir.isEmpty()) return exeDir;
  // A root user can write to /usr/bin; an installed program still keeps its files per user.
  if (QFileInfo(exeDir).isWritable() && !isInstalledLayout(exeDir)) return exeDir;
  const QString userFolder = QStandardPaths::writableLocation(location);
  if (userFolder.isEmpty()) return exeDir;
  // The folder is created only when make asks for it; its path is returned either way.
  if (make == MakeFolder::Yes) QDir().mkpath(userFolder);
  return userFolder;
}

}  // namespace

// Call this before asking for any standard location, since Qt builds the folder names from these
// values.
void useProgramFolderNames() {
  // Qt names the user's folders <organisation>/<application>; with no organisation they are
  // just "movarix".
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setOrganizationDomain(QString());
  QCoreApplication::setApplicationName(QStringLiteral("movarix"));
}

QString helpPagePathFor(const QString& exeDir) {
  return isInstalledLayout(exeDir) ? installedHelpPage(exeDir) : besideExecutable(exeDir);
}

bool isInstalledLayout(const QString& exeDir) {
  return !exeDir.isEmpty() && !QFileInfo::exists(besideExecutable(exeDir)) &&
         QFileInfo::exists(installedHelpPage(exeDir));
}

QString dataFolderFor(const QString& exeDir, MakeFolder make) {
  return folderFor(exeDir, QStandardPaths::AppDataLocation, make);
}

QString configFolderFor(const QString& exeDir, MakeFolder make) {
  return folderFor(exeDir, QStandardPaths::AppConfigLocation, make);
}

}  // namespace movarix
