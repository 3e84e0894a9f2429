#pragma once
// The program's command-line options, read in one place by one parser. To add an option: a
// field here and its entry and reading in options.cpp.

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace movarix {

struct ProgramOptions {
  // The 1-based camera in the order the system lists them.
  int cameraNumber = 1;
  bool cameraGiven = false;  // --camera was on the command line
  // A network camera or a video file to watch instead of a camera; empty: a camera.
  QString source;
  // Print the cameras the system lists, with their numbers, and end.
  bool listCameras = false;
  // Start the program at the user's login (true) or no longer (false), say so and end.
  std::optional<bool> autostart;
  // The settings file to read instead of movarix.ini in the program's config folder.
  QString settingsFile;
  // Ask for the page's password, store its hash in the settings file and end.
  bool webPassword = false;
  // Run without a window on a screen (Qt's offscreen platform), watched only through the page.
  bool headless = false;
  // --armed on|off: whether alarms are pushed to the phone, kept from now on; unset: as kept.
  std::optional<bool> armed;
  // Send a test message to every configured push channel, say what each did, and end.
  bool notifyTest = false;
  // The settings given on the command line, by option name without "--" ("min-free-mb" →
  // "2048"), checked and merged with movarix.ini by loadSettings.
  std::map<QString, QString> settings;
};

struct ParsedOptions {
  enum class Outcome {
    Run,    // options holds what to run with
    Exit,   // print message (help or version on stdout) and end with exitCode 0
    Error,  // print message (one line) on stderr and end with exitCode 2
  };
  Outcome outcome = Outcome::Run;
  ProgramOptions options;
  QString message;
  int exitCode = 0;
};

// Parses the arguments (the program's name first) as the program's command line. Needs a
// QCoreApplication for the help text's program name and version.
ParsedOptions parseOptions(const QStringList& arguments);

}  // namespace movarix
