#pragma once
// Where the program finds its help page and keeps its files. A portable copy (a folder holding
// the executable that its user may write to) keeps everything beside the executable; an
// installed program (bin/ beside share/movarix/) reads its help page from share/movarix/ and
// keeps recordings and settings in the user's own data and config folders.

#include <QString>

namespace movarix {

// The installed help page's folder, relative to the folder of an installed executable.
inline constexpr char kInstalledShareDir[] = "../share/movarix";
inline constexpr char kHelpPageName[] = "movarix-help.html";

// Makes the user's folders exactly ".../movarix", whatever the executable is called
// (movarix-demo and movarix-rows share them with movarix). Call once after the
// QCoreApplication exists and before the folders are asked for.
void useProgramFolderNames();

// The help page: beside the executable when it is there, else the installed one in
// <exeDir>/../share/movarix/ when that exists, else the path beside the executable (opening
// it then fails harmlessly).
QString helpPagePathFor(const QString& exeDir);

// True when exeDir is the bin folder of an installed program: no help page beside the
// executable, the installed one in ../share/movarix/.
bool isInstalledLayout(const QString& exeDir);

enum class MakeFolder { No, Yes };

// The folder that holds 录像/: exeDir when it is writable and not an installed layout (a portable
// copy, as it has always been), else the user's data folder ($XDG_DATA_HOME/movarix on Linux).
// With MakeFolder::Yes the user's folder is created (with its parents) when it is missing; when
// that fails the folder stays missing and recording there cannot start. An empty exeDir, or a
// system that names no user data folder, gives exeDir.
QString dataFolderFor(const QString& exeDir, MakeFolder make = MakeFolder::Yes);

// The folder for the settings file, by the same rule: exeDir, else the user's config folder
// ($XDG_CONFIG_HOME/movarix on Linux).
QString configFolderFor(const QString& exeDir, MakeFolder make = MakeFolder::Yes);

}  // namespace movarix
