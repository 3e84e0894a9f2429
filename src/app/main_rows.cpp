// movarix-rows: lists the rows of a recording database and can export its pictures.
//
//   movarix-rows [--from N] [--to M] [--export DIR] [DATABASE]
//
// Without DATABASE it reads the recording the program keeps: 录像/录像.edb beside the tool in a
// portable copy, else in the user's data folder (--help prints which).
// Prints a header line and one tab-separated line per row: record number, indicator, date,
// duration and the size of the picture in bytes. With --export, each picture row's JPEG is
// also written as DIR/<record number>.jpg; the folder is made when missing, and a file or link
// already at that name is left alone and counts as a failure.
//
// The database is opened for reading only: no byte of it, of its WAL or of its -shm changes,
// nothing is created beside it, and a WAL left by a crash is read, not folded into the file.
// A row that cannot be read is reported on standard error with its record number and the
// listing goes on with the next one.
//
//   movarix-rows [--from N] [--to M] --video FILE.mkv | --timeline FILE.png [DATABASE]
//
// writes the picture rows as a video, or the alarms per minute as a bar chart, instead of the
// list (see recording/rows_exports.h).
//
// Exit code 0 when every row was listed and every picture written; 1 when the database cannot
// be read, a row cannot be read or a picture cannot be written completely (a partial picture
// is removed); 2 for a wrong command line.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "recording/recording_store.h"
#include "recording/rows_exports.h"
#include "recording/table_database.h"
#include "runtime/program_folders.h"

namespace {

using movarix::TableDatabase;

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
  bool exporting = false;
  bool help = false;
  int from = 1;
  int to = INT_MAX;
};

// Returns 0 when the arguments are good, else the exit code after a message.
int parse(const QStringList& args, Options& options) {
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool takesValue =
        a == "--from" || a == "--to" || a == "--export" || a == "--video" || a == "--timeline";
    if (takesValue && i + 1 >= args.size()) return usage(a + " needs a value");
    if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--from" || a == "--to") {
      bool ok = false;
      const int n = args[++i].toInt(&ok);
      if (!ok || n < 0) return usage(a + " needs a record number");
      (a == "--from" ? options.from : options.to) = n;
    } else if (a == "--export") {
      options.exportDir = args[++i];
      options.exporting = true;
      if (options.exportDir.isEmpty()) return usage("--export needs a folder");
    } else if (a == "--video" || a == "--timeline") {
      (a == "--video" ? options.videoPath : options.timelinePath) = args[++i];
      if (args[i].isEmpty()) return usage(a + " needs a file");
    } else if (a.startsWith("--")) {
      return usage("unknown option " + a);
    } else if (options.database.isEmpty()) {
      options.database = a;
    } else {
      return usage("more than one database given");
    }
  }
  if (options.help) return 0;
  if (options.database.isEmpty()) options.database = defaultDatabase();
  return 0;
}

QByteArray cleanText(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return bytes;
}

// Writes a picture to a new file at path. NewOnly creates the file exclusively: it fails on
// anything already there, a symbolic link included (dangling or not), so a link planted in the
// folder is never followed and no file is replaced. A picture not written completely, up to
// the flush at close, is removed again.
bool writePicture(const QString& path, const QByteArray& picture, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *error = file.errorString();
    return false;
  }
  const bool written = file.write(picture) == picture.size() && file.flush();
  file.close();
  if (written && file.error() == QFileDevice::NoError) return true;
  *error = file.errorString();
  file.remove();
  return false;
}

// The fields of record n, or false after reporting what could not be read.
struct Row {
  QString indicator;
  QString date;
  QString duration;
  QByteArray picture;
};

bool readRow(TableDatabase& db, int n, Row& row) {
  db.goTo(n);
  const auto readError = [&](const QString& field) {
    if (db.errorText().isEmpty()) return false;
    printError(QStringLiteral("record %1: cannot read %2: %3").arg(n).arg(field, db.errorText()));
    return true;
  };
  row.indicator = db.readField(movarix::kIndicatorField).text;
  if (readError(movarix::kIndicatorField)) return false;
  row.date = db.readField(movarix::kDateField).text;
  if (readError(movarix::kDateField)) return false;
  row.duration = db.readField(movarix::kDurationField).text;
  if (readError(movarix::kDurationField)) return false;
  row.picture = db.readField(movarix::kPictureField).bytes;
  return !readError(movarix::kPictureField);
}

}  // namespace

int main(int argc, char** argv) {
  // The timeline's labels need fonts, which come with a QGuiApplication; the tool never shows a
  // window, so it needs no display either.
  bool drawsTimeline = false;
  for (int i = 1; i < argc; ++i)
    drawsTimeline = drawsTimeline || !std::strcmp(argv[i], "--timeline");
  if (drawsTimeline) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::unique_ptr<QCoreApplication> app =
      drawsTimeline ? std::make_unique<QGuiApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);
  movarix::useProgramFolderNames();
  Options options;
  if (const int code = parse(QCoreApplication::arguments(), options)) return code;
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fprintf(stdout, "Without DATABASE it reads %s\n", defaultDatabase().toUtf8().constData());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  if (!QFileInfo(options.database).isFile()) {
    printError(QStringLiteral("no database file at %1").arg(options.database));
    return 1;
  }
  TableDatabase db;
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
  if (options.exporting && !QDir().mkpath(options.exportDir)) {
    printError(QStringLiteral("cannot make the folder %1").arg(options.exportDir));
    return 1;
  }

  std::fputs("record\tindicator\tdate\tduration\tpicture_bytes\n", stdout);
  const int last = std::min(options.to, db.recordCount());
  int failures = 0;
  for (int n = std::max(options.from, 1); n <= last; ++n) {
    Row row;
    if (!readRow(db, n, row)) {
      ++failures;
      continue;
    }
    std::fprintf(stdout, "%d\t%s\t%s\t%s\t%lld\n", n, cleanText(row.indicator).constData(),
                 cleanText(row.date).constData(), cleanText(row.duration).constData(),
                 static_cast<long long>(row.picture.size()));
    if (!options.exporting || row.indicator != movarix::kPictureRowMark || row.picture.isEmpty()) {
      continue;
    }
    const QString path = QDir(options.exportDir).filePath(QStringLiteral("%1.jpg").arg(n));
    QString error;
    if (!writePicture(path, row.picture, &error)) {
      printError(QStringLiteral("cannot write %1: %2").arg(path, error));
      ++failures;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    printError(QStringLiteral("cannot write the listing"));
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
