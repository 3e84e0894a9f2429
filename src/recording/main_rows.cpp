// movarix-rows: lists the rows of a recording database and can export its pictures.
//
//   movarix-rows [--from N] [--to M] [--export DIR] [DATABASE]
//
// Without DATABASE it reads the recording the program keeps: 录像/录像.edb beside the tool in a
// portable copy, else in the user's data folder (--help prints which).
// Prints a header line and one tab-separated line per row: record number, indicator, date,
// duration and the size of the picture in bytes. With --export, each picture row's JPEG is
// also written as DIR/<record number>.jpg. The database is only read. Exit code 0 on success,
// 1 when the database cannot be read or a picture cannot be written, 2 for a wrong command line.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <climits>
#include <cstdio>

#include "recording/recording_store.h"
#include "recording/table_database.h"
#include "runtime/program_folders.h"

namespace {

using movarix::FieldType;
using movarix::TableDatabase;

const QString kIndicator = QStringLiteral("指示");
const QString kDate = QStringLiteral("日期");
const QString kContent = QStringLiteral("内容");
const QString kDuration = QStringLiteral("时长");

void printError(const QString& text) {
  std::fprintf(stderr, "movarix-rows: %s\n", text.toUtf8().constData());
}

const char kUsage[] = "usage: movarix-rows [--from N] [--to M] [--export DIR] [DATABASE]\n";

int usage(const QString& problem) {
  printError(problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// The database the programs installed or copied with this tool record into.
QString defaultDatabase() {
  return movarix::dbPathFor(
      movarix::dataFolderFor(QCoreApplication::applicationDirPath(), movarix::MakeFolder::No));
}

void printHelp() {
  std::fputs(kUsage, stdout);
  std::fprintf(stdout, "Without DATABASE it reads %s\n", defaultDatabase().toUtf8().constData());
}

struct Options {
  QString database;
  QString exportDir;
  int from = 1;
  int to = INT_MAX;
};

// Returns 0 when the arguments are good, else the exit code after a message.
int parse(const QStringList& args, Options& options) {
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool takesValue = a == "--from" || a == "--to" || a == "--export";
    if (takesValue && i + 1 >= args.size()) return usage(a + " needs a value");
    if (a == "--from" || a == "--to") {
      bool ok = false;
      const int n = args[++i].toInt(&ok);
      if (!ok || n < 0) return usage(a + " needs a record number");
      (a == "--from" ? options.from : options.to) = n;
    } else if (a == "--export") {
      options.exportDir = args[++i];
    } else if (a.startsWith("--")) {
      return usage("unknown option " + a);
    } else if (options.database.isEmpty()) {
      options.database = a;
    } else {
      return usage("more than one database given");
    }
  }
  if (options.database.isEmpty()) options.database = defaultDatabase();
  return 0;
}

// The four recording fields with their types, whatever else the database has.
bool isRecording(const TableDatabase& db) {
  const struct {
    const QString& name;
    FieldType type;
  } wanted[] = {{kIndicator, FieldType::Text},
                {kDate, FieldType::Text},
                {kContent, FieldType::Bytes},
                {kDuration, FieldType::Text}};
  const auto fields = db.fields();
  for (const auto& w : wanted) {
    bool found = false;
    for (const auto& f : fields) {
      found =
          found || (QString::compare(f.name, w.name, Qt::CaseInsensitive) == 0 && f.type == w.type);
    }
    if (!found) return false;
  }
  return true;
}

QByteArray cleanText(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  movarix::useProgramFolderNames();
  if (app.arguments().contains(QStringLiteral("--help"))) {
    printHelp();
    return 0;
  }
  Options options;
  if (const int code = parse(app.arguments(), options)) return code;

  if (!QFileInfo(options.database).isFile()) {
    printError(QStringLiteral("no database file at %1").arg(options.database));
    return 1;
  }
  TableDatabase db;
  if (!db.open(options.database)) {
    printError(QStringLiteral("%1 is not a recording database (%2)")
                   .arg(options.database, db.errorText()));
    return 1;
  }
  if (!isRecording(db)) {
    printError(QStringLiteral("%1 is a table database without the recording fields")
                   .arg(options.database));
    return 1;
  }
  if (!options.exportDir.isEmpty() && !QDir().mkpath(options.exportDir)) {
    printError(QStringLiteral("cannot make the folder %1").arg(options.exportDir));
    return 1;
  }

  std::fputs("record\tindicator\tdate\tduration\tpicture_bytes\n", stdout);
  const int last = std::min(options.to, db.recordCount());
  int failures = 0;
  for (int n = std::max(options.from, 1); n <= last; ++n) {
    db.goTo(n);
    const QString indicator = db.readField(kIndicator).text;
    const QString date = db.readField(kDate).text;
    const QString duration = db.readField(kDuration).text;
    const QByteArray picture = db.readField(kContent).bytes;
    std::fprintf(stdout, "%d\t%s\t%s\t%s\t%lld\n", n, cleanText(indicator).constData(),
                 cleanText(date).constData(), cleanText(duration).constData(),
                 static_cast<long long>(picture.size()));
    if (options.exportDir.isEmpty() || indicator != QLatin1String("1") || picture.isEmpty()) {
      continue;
    }
    QFile file(QDir(options.exportDir).filePath(QStringLiteral("%1.jpg").arg(n)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(picture) != picture.size()) {
      printError(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
      ++failures;
    }
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
