// movarix-rows: lists the rows of a recording database and can export its pictures.
//
//   movarix-rows [--from N] [--to M] [--export DIR] [DATABASE]
//   movarix-rows [--from N] [--to M] --video FILE.mkv | --timeline FILE.png [DATABASE]
//
// Without DATABASE it reads the recording the program keeps: 录像/录像.edb beside the tool in a
// portable copy, else in the user's data folder (--help prints which). N and M are record
// numbers, both ends included. The listing is exports/rows_listing.h's, the video and the
// timeline exports/rows_exports.h's.
//
// The database is opened for reading only: no byte of it, of its WAL or of its -shm changes,
// nothing is created beside it, and a WAL left by a crash is read, not folded into the file.
//
// Exit code 0 when every row was listed and every file written; 1 when the database cannot be
// read, a row cannot be read or a file cannot be written completely; 2 for a wrong command
// line.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "app/program.h"
#include "exports/rows_exports.h"
#include "exports/rows_listing.h"
#include "recording/recording_store.h"
#include "recording/table_database.h"
#include "runtime/program_folders.h"

namespace {

const char kUsage[] =
    "usage: movarix-rows [--from N] [--to M] [--export DIR] [DATABASE]\n"
    "       movarix-rows [--from N] [--to M] --video FILE.mkv | --timeline FILE.png [DATABASE]\n";

// The database the programs installed or copied with this tool record into.
QString defaultDatabase() {
  return movarix::dbPathFor(
      movarix::dataFolderFor(QCoreApplication::applicationDirPath(), movarix::MakeFolder::No));
}

void printError(const QString& text) {
  std::fprintf(stderr, "movarix-rows: %s\n", text.toUtf8().constData());
}

int usage(const QString& problem) {
  printError(problem);
  std::fputs(kUsage, stderr);
  return 2;
}

struct Options {
  QString database;
  QString exportDir;
  QString videoPath;
  QString timelinePath;
  int from = 1;
  int to = INT_MAX;
};

enum class Parsed { Run, Help, Version, Error };

struct CommandLine {
  QCommandLineParser parser;
  QCommandLineOption from{QStringLiteral("from"), QStringLiteral("first record number to read"),
                          QStringLiteral("N")};
  QCommandLineOption to{QStringLiteral("to"), QStringLiteral("last record number to read"),
                        QStringLiteral("M")};
  QCommandLineOption exportDir{QStringLiteral("export"),
                               QStringLiteral("also write each picture as DIR/<record>.jpg"),
                               QStringLiteral("DIR")};
  QCommandLineOption video{QStringLiteral("video"),
                           QStringLiteral("write the picture rows as a video (MJPEG, Matroska)"),
                           QStringLiteral("FILE.mkv")};
  QCommandLineOption timeline{QStringLiteral("timeline"),
                              QStringLiteral("draw the alarms per minute as a bar chart"),
                              QStringLiteral("FILE.png")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("print this help and the database read by default")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("print the version")};

  CommandLine() {
    parser.addOptions({from, to, exportDir, video, timeline, help, version});
    parser.addPositionalArgument(QStringLiteral("DATABASE"),
                                 QStringLiteral("the recording database to read"));
  }

  // The arguments checked into options; on an error the message has been printed and exitCode
  // is 2.
  Parsed parse(const QStringList& args, Options& options, int& exitCode) {
    exitCode = 2;
    const auto wrong = [](const QString& problem) {
      usage(problem);
      return Parsed::Error;
    };
    if (!parser.parse(args)) return wrong(parser.errorText());
    if (parser.isSet(help)) return Parsed::Help;
    if (parser.isSet(version)) return Parsed::Version;
    for (const auto& [option, field] : {std::pair{&from, &options.from}, {&to, &options.to}}) {
      if (!parser.isSet(*option)) continue;
      bool ok = false;
      *field = parser.value(*option).toInt(&ok);
      if (!ok || *field < 0) {
        return wrong(
            QStringLiteral("--%1 needs a record number").arg(option->names().constFirst()));
      }
    }
    for (const auto& [option, field] : {std::pair{&exportDir, &options.exportDir},
                                        {&video, &options.videoPath},
                                        {&timeline, &options.timelinePath}}) {
      if (!parser.isSet(*option)) continue;
      *field = parser.value(*option);
      if (field->isEmpty()) {
        return wrong(QStringLiteral("--%1 needs a %2")
                         .arg(option->names().constFirst(), option == &exportDir
                                                                ? QStringLiteral("folder")
                                                                : QStringLiteral("file")));
      }
    }
    const QStringList databases = parser.positionalArguments();
    if (databases.size() > 1) return wrong(QStringLiteral("more than one database given"));
    options.database = databases.isEmpty() ? defaultDatabase() : databases.constFirst();
    exitCode = 0;
    return Parsed::Run;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The timeline's labels need fonts, which come with a QGuiApplication; the tool never shows a
  // window, so it needs no display either.
  bool drawsTimeline = false;
  for (int i = 1; i < argc; ++i)
    drawsTimeline = drawsTimeline || !std::strncmp(argv[i], "--timeline", 10);
  if (drawsTimeline) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::unique_ptr<QCoreApplication> app =
      drawsTimeline ? std::make_unique<QGuiApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);
  movarix::useProgramFolderNames();
  QCoreApplication::setApplicationVersion(QString::fromLatin1(movarix::kProgramVersion));

  CommandLine commandLine;
  Options options;
  int exitCode = 0;
  switch (commandLine.parse(QCoreApplication::arguments(), options, exitCode)) {
    case Parsed::Error:
      return exitCode;
    case Parsed::Help: {
      // The usage lines, the options as the parser describes them, and the default database.
      const QString text = commandLine.parser.helpText();
      const qsizetype options = text.indexOf(QStringLiteral("Options:"));
      std::fputs(kUsage, stdout);
      if (options >= 0) std::fprintf(stdout, "\n%s", qPrintable(text.mid(options)));
      std::fprintf(stdout, "\nWithout DATABASE it reads %s\n",
                   defaultDatabase().toUtf8().constData());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    case Parsed::Version:
      std::fprintf(stdout, "movarix-rows %s\n", movarix::kProgramVersion);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Parsed::Run:
      break;
  }

  if (!QFileInfo(options.database).isFile()) {
    printError(QStringLiteral("no database file at %1").arg(options.database));
    return 1;
  }
  movarix::TableDatabase db;
  if (!db.openReadOnly(options.database)) {
    printError(QStringLiteral("cannot read %1 as a recording database: %2")
                   .arg(options.database, db.errorText()));
    return 1;
  }
  QString reason;
  if (!movarix::hasRecordingFields(db, &reason)) {
    printError(QStringLiteral("%1 is a table database without the recording fields: %2")
                   .arg(options.database, reason));
    return 1;
  }
  if (!options.videoPath.isEmpty() || !options.timelinePath.isEmpty()) {
    return movarix::runRowsExports(
        db, {options.database, options.videoPath, options.timelinePath, options.from, options.to});
  }
  return movarix::listRows(db, {options.from, options.to, options.exportDir});
}
