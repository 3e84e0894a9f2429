#pragma once
// Starting the program at the user's login: an entry in the user's XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart) that starts the program with its
// settings file.

#include <QString>
#include <QStringList>

namespace movarix {

inline const QString kAutostartFileName = QStringLiteral("movarix.desktop");

// The user's autostart folder: $XDG_CONFIG_HOME/autostart when that variable holds an absolute
// path, else ~/.config/autostart.
QString autostartFolder();

// One word of a desktop entry's Exec value, quoted and escaped as that format wants (reserved
// characters inside double quotes, a literal percent sign doubled, backslashes doubled again
// for the string value), so that the launcher hands the program exactly `word`.
QString desktopExecWord(const QString& word);

// The whole entry that starts `program` with `arguments` at login.
QString autostartEntry(const QString& program, const QStringList& arguments);

struct AutostartOutcome {
  bool ok = false;
  QString message;  // one line on what was done, or why it could not be
};

// on: writes folder/movarix.desktop (making the folder) to start program with arguments;
// off: removes it. Either way the outcome says what happened.
AutostartOutcome setAutostart(bool on, const QString& folder, const QString& program,
                              const QStringList& arguments);

}  // namespace movarix
